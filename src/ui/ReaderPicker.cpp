#include "ReaderPicker.h"

#include "ShownText.h"
#include "StopRequests.h"
#include "VolumeWatch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

namespace {

// Where no descriptor tells of volumes coming and going, the watch is asked
// this often.
constexpr int kAskWatchEveryMs = 500;

// The label and firmware first: where the list is too narrow, the end of a
// long mount point is what is cut off.
QString describeReader(const ReaderEntry& reader)
{
    const QString what = reader.label.isEmpty() ? reader.firmware : shown_text(reader.label) + " (" + reader.firmware + ")";
    return ReaderPicker::tr("%1 at %2").arg(what, shown_text(reader.mountPoint));
}

} // namespace

ReaderPicker::ReaderPicker(std::shared_ptr<ReaderDirectory> readers, QWidget* parent)
    : QWidget(parent)
    , directory_(std::move(readers))
    , box_(new QComboBox(this))
{
    box_->setObjectName("reader");
    box_->addItem(tr("(press Info to look for the reader)"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(tr("R&eader:"), this);
    label->setBuddy(box_);
    layout->addWidget(label);
    layout->addWidget(box_, 1);
    connect(box_, QOverload<int>::of(&QComboBox::activated), this, &ReaderPicker::choose);
    watchVolumes();
}

ReaderPicker::~ReaderPicker()
{
    if (look_ && !look_->wait(1000)) {
        look_->setParent(nullptr);
        look_->disconnect(this);
        connect(look_, &QThread::finished, look_, &QObject::deleteLater);
    }
}

QString ReaderPicker::chosen() const
{
    return gone_ ? QString() : box_->currentData().toString();
}

void ReaderPicker::showReaders(const std::vector<ReaderEntry>& candidates)
{
    const QString inUse = gone_ ? QString() : box_->currentData().toString();
    readers_.clear();
    box_->clear();
    for (const ReaderEntry& candidate : candidates) {
        if (!candidate.usable())
            continue;
        readers_.push_back(candidate);
        box_->addItem(describeReader(candidate), candidate.mountPoint);
    }
    const bool found = box_->count() > 0;
    const bool wentAway = !inUse.isEmpty() && box_->findData(inUse) < 0;
    if (wentAway && found) {
        gone_ = inUse;
        emit chosenReaderGone(inUse);
    }
    if (gone_ && found) {
        box_->insertItem(0, tr("(the reader at %1 was unplugged: choose a reader)").arg(shown_text(*gone_)));
        box_->setCurrentIndex(0);
    } else {
        gone_.reset();
        if (!found)
            box_->addItem(tr("(no reader found)"));
        box_->setCurrentIndex(std::max(0, box_->findData(inUse)));
    }
    box_->setToolTip(box_->currentText());
    box_->setEnabled(found);
    emit listChanged();
}

void ReaderPicker::choose(int index)
{
    const QString mountPoint = box_->itemData(index).toString();
    if (mountPoint.isEmpty())
        return;
    gone_.reset();
    const std::vector<ReaderEntry> readers = readers_;
    showReaders(readers);
    box_->setCurrentIndex(box_->findData(mountPoint));
    box_->setToolTip(box_->currentText());
    emit readerChosen(mountPoint);
}

// The list follows readers as they are plugged in and pulled out.
void ReaderPicker::watchVolumes()
{
    volumes_ = std::make_unique<VolumeWatch>();
    if (volumes_->descriptor() >= 0) {
        auto* notifier = new QSocketNotifier(volumes_->descriptor(), QSocketNotifier::Exception, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            volumes_->noteChange();
            lookForReaders();
        });
    } else {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            if (volumes_->waitForChange(0))
                lookForReaders();
        });
        timer->start(kAskWatchEveryMs);
    }
    lookForReaders();
}

void ReaderPicker::lookAgain()
{
    lookForReaders();
}

// Off the window's thread, as a stalled volume takes seconds to give up on;
// nothing is sent to any volume (Info and the jobs check that their reader
// answers).
void ReaderPicker::lookForReaders()
{
    if (look_) {
        lookPending_ = true;
        return;
    }
    auto found = std::make_shared<std::vector<ReaderEntry>>();
    look_ = QThread::create([found, directory = directory_] {
        StopRequests::keepFromThisThread();
        *found = list_volumes(*directory);
    });
    look_->setParent(this);
    connect(look_, &QThread::finished, this, [this, found] {
        look_->deleteLater();
        look_ = nullptr;
        tellComingAndGoing(*found);
        showReaders(*found);
        if (lookPending_) {
            lookPending_ = false;
            lookForReaders();
        }
    });
    look_->start();
}

void ReaderPicker::tellComingAndGoing(const std::vector<ReaderEntry>& found)
{
    QStringList now;
    for (const ReaderEntry& entry : found) {
        if (entry.usable())
            now << entry.mountPoint;
    }
    if (seen_) {
        for (const QString& reader : now) {
            if (seen_->contains(reader))
                continue;
            emit told(tr("A reader was plugged in at %1: press Info to identify the cartridge.").arg(shown_text(reader)));
            emit pluggedIn(reader);
        }
        for (const QString& reader : *seen_) {
            if (!now.contains(reader))
                emit told(tr("The reader at %1 was unplugged.").arg(shown_text(reader)));
        }
    }
    seen_ = now;
}
