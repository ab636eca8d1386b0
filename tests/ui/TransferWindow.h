#pragma once

// The window's main page as the transfer tests drive it, and the helpers
// they share.
#include "CleanSlate.h"
#include "CartridgeList.h"
#include "DemoCartridge.h"
#include "JobController.h"
#include "MainTab.h"
#include "Settings.h"

#include "ConfinedReader.h"
#include "ValidRomImage.h"
#include "Widgets.h"

#include <QCheckBox>
#include <QDialog>
#include <QCryptographicHash>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>

using Bytes = std::vector<uint8_t>;

inline const CartridgeRecord& firstRecordOfSize(uint32_t size)
{
    for (size_t i = 0; i < cartridge_count; ++i) {
        if (cartridge_list[i].romSize == size)
            return cartridge_list[i];
    }
    return cartridge_list[0];
}

inline std::string codeOf(const CartridgeRecord& r)
{
    std::string code(4, ' ');
    for (int i = 0; i < 4; ++i)
        code[i] = static_cast<char>(r.gameCode >> (24 - 8 * i));
    return code;
}

class Window {
public:
    explicit Window(const JobContext& context) : jobs(context), tab(&jobs)
    {
        tab.setFileDialog([this](QWidget*, const QString& caption, const QString& proposed, const QString& filters,
                                      QString* selected, bool) {
            proposals << proposed;
            captions << caption;
            offered << filters;
            const QStringList choices = filters.split(";;");
            *selected = nextFilter.isEmpty() ? choices.first() : choices.filter(nextFilter).value(0);
            return nextFile;
        });
        tab.setQuestion([this](QWidget*, const QString& text, const QStringList&) {
            questions << text;
            return answer;
        });
    }

    QPushButton* button(const QString& text) { return buttonLabelled(tab, text); }
    QString log() const { return tab.findChild<QTextEdit*>()->toPlainText(); }
    Settings* settings() { return tab.findChild<Settings*>(); }

    // Presses a button and waits for the job's verdict; returns its lines.
    QStringList run(const QString& buttonText, const QString& file)
    {
        nextFile = file;
        const int from = log().split('\n').size();
        button(buttonText)->click();
        waitForVerdict(from);
        return log().split('\n').mid(from);
    }
    bool waitForVerdict(int from, int timeoutMs = 120000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            const QStringList lines = log().split('\n').mid(from);
            for (JobResult result : {JobResult::Failed, JobResult::Done, JobResult::DoesNotCheckOut})
                if (lines.contains(job_verdict(result)))
                    return true;
            if (lines.contains(job_verdict(JobOutcome::unchanged(Cause::Cancelled))))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    JobController jobs;
    MainTab tab;
    QString nextFile;
    QStringList captions;
    QStringList proposals;
    QStringList offered;
    QString nextFilter;  // a part of the filter to choose; empty: the first
    QStringList questions;
    int answer = 1;  // the questions' second button: keep mine, or cancel
};

// A test's folder, its image files and outputs there, and its readers.
struct TransferFixture {
    TempDir work;

    std::string imageFile(const Bytes& rom, const std::string& name)
    {
        writeFile(work.file(name), rom);
        return work.file(name);
    }
    QString out(const std::string& name) { return QString::fromStdString(work.file(name)); }

    // Where the test's windows look for readers: a directory of the test's
    // own, made anew for each test.
    JobContext context = lookingIn({work.path()});

    std::unique_ptr<MountedReader> mount(const std::vector<std::string>& options)
    {
        return mountConfined(*context.readers, options);
    }
};
