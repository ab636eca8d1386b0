#pragma once

#include "Readers.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class ReaderDirectory;
class QThread;
class VolumeWatch;

// The choice of reader: a list of the readers plugged in, kept up to date as
// volumes come and go. The reader in use is never silently replaced: when
// it goes while others stay, the list says so and waits for the user's
// choice.
class ReaderPicker : public QWidget {
    Q_OBJECT
public:
    // readers: where the picker looks (the window's jobs look there too).
    explicit ReaderPicker(std::shared_ptr<ReaderDirectory> readers, QWidget* parent = nullptr);
    // A look at the volumes still running is left to end on its own.
    ~ReaderPicker() override;

    // The mount point of the reader chosen; empty when none is, or the one
    // in use went and another must be chosen.
    QString chosen() const;
    // The reader in use went away and the user has not chosen another yet.
    bool choiceNeeded() const { return gone_.has_value(); }
    QString goneReader() const { return gone_.value_or(QString()); }

    // Shows the readers a look found.
    void showReaders(const std::vector<ReaderEntry>& candidates);
    // The readers the last look found, with their firmware.
    const std::vector<ReaderEntry>& readers() const { return readers_; }
    // Looks at the volumes again (off the window's thread).
    void lookAgain();

signals:
    // The user chose another reader in the list.
    void readerChosen(QString mountPoint);
    void pluggedIn(QString mountPoint);
    // A line for the log about readers coming and going.
    void told(QString line);
    // The reader in use went away while others stay.
    void chosenReaderGone(QString mountPoint);
    // The list shows what a look found.
    void listChanged();

private:
    void watchVolumes();
    void lookForReaders();
    void tellComingAndGoing(const std::vector<ReaderEntry>& found);
    void choose(int index);

    const std::shared_ptr<ReaderDirectory> directory_;
    QComboBox* box_;
    std::unique_ptr<VolumeWatch> volumes_;
    QThread* look_ = nullptr;
    bool lookPending_ = false;
    std::vector<ReaderEntry> readers_;
    // The readers the last look found (none before the first).
    std::optional<QStringList> seen_;
    std::optional<QString> gone_;
};
