#include "Readers.h"

#include "DataFolder.h"
#include "ReaderDirectory.h"
#include "ReaderTrace.h"
#include "platform/BoundedWork.h"
#include "platform/MountTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

ReaderEntry::State stateOf(ReaderCandidate::State state)
{
    switch (state) {
    case ReaderCandidate::State::Reader: return ReaderEntry::State::Reader;
    case ReaderCandidate::State::AnswersSlowly: return ReaderEntry::State::AnswersSlowly;
    case ReaderCandidate::State::Stalled: return ReaderEntry::State::Stalled;
    case ReaderCandidate::State::NotAnswering: return ReaderEntry::State::NotAnswering;
    case ReaderCandidate::State::NoPermission: return ReaderEntry::State::NoPermission;
    case ReaderCandidate::State::NotAReader: break;
    }
    return ReaderEntry::State::NotAReader;
}

std::vector<ReaderEntry> entriesOf(const std::vector<ReaderCandidate>& candidates)
{
    std::vector<ReaderEntry> entries;
    for (const ReaderCandidate& candidate : candidates) {
        ReaderEntry entry;
        entry.state = stateOf(candidate.state);
        entry.mountPoint = QString::fromStdString(candidate.volume.mountPoint);
        entry.label = QString::fromStdString(candidate.volume.label);
        if (looks_like_reader_identity(candidate.identity)) {
            const auto* text = reinterpret_cast<const char*>(candidate.identity);
            entry.firmware = QString::fromLatin1(text, static_cast<int>(strnlen(text, sizeof candidate.identity)));
        }
        entries.push_back(entry);
    }
    return entries;
}

} // namespace

std::vector<ReaderEntry> list_readers(ReaderDirectory& readers)
{
    return entriesOf(readers.answeringReaders());
}

std::vector<ReaderEntry> list_volumes(const ReaderDirectory& readers)
{
    return entriesOf(readers.candidates());
}

void prefer_reader(ReaderDirectory& readers, const QString& mountPoint)
{
    readers.prefer(mountPoint.toStdString());
}

void look_for_readers_in(ReaderDirectory& readers, const QStringList& folders)
{
    std::vector<std::string> roots;
    for (const QString& folder : folders)
        roots.push_back(folder.toStdString());
    readers.lookIn(roots);
}

// A volume's mount point is its root folder, as the mount table shows
// without asking the volume; anything else is looked at apart (in a process
// of its own, which costs a few milliseconds).
std::optional<bool> is_reader_folder(const QString& path)
{
    const std::string absolute = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toStdString();
    if (!platform::mountInstance(absolute).empty())
        return true;
    return platform::isFolderWithin(QFile::encodeName(path).toStdString(), PROBE_TIMEOUT_MS);
}

bool start_reader_trace(const QString& path, QString& error)
{
    std::string reason;
    if (ReaderTrace::start(QFile::encodeName(path).toStdString(), "n64driver " N64_VERSION, reason))
        return true;
    error = QString::fromLocal8Bit(reason.c_str());
    return false;
}

void stop_reader_trace()
{
    ReaderTrace::stop();
}

QString reader_trace_path(QString& reason)
{
    const QString folder = program_data_folder(reason);
    if (folder.isEmpty())
        return {};
    if (!QDir().mkpath(folder)) {
        reason = folder + ": the folder cannot be made";
        return {};
    }
    return QDir(folder).filePath("reader-trace.txt");
}
