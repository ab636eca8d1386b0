/*
 * Shows how many DAT files are in use and lets the user add one or drop them all. The list itself
 * lives in FileChoices; showFiles redraws the label and tooltip from it and has to run after each
 * change. Adding has two stages: the file is loaded in the background, and its path is stored only
 * if that left no error.
 */
#include "DatFilesButton.h"

#include "DatFile.h"
#include "FileChoices.h"
#include "JobController.h"
#include "ShownText.h"

#include <QMenu>

#include <memory>

DatFilesButton::DatFilesButton(FileChoices& files, JobController& jobs, QWidget* parent)
    : QToolButton(parent)
    , files_(files)
    , jobs_(jobs)
{
    setObjectName("dats");
    setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(this);
    menu->addAction(tr("Add a DAT file..."), this, &DatFilesButton::add);
    menu->addAction(tr("Use only the built-in list"), this, &DatFilesButton::forget);
    setMenu(menu);
    showFiles();
}

void DatFilesButton::add()
{
    const QString path = files_.datFile(this);
    // busy is asked after the dialog closes, so it reflects that moment; a path chosen while a job
    // runs is dropped.
    if (path.isEmpty() || jobs_.busy())
        return;
    // Shared by both callbacks, so the text outlives this method: the loading step fills it and
    // the finishing step reads it.
    auto error = std::make_shared<QString>();
    jobs_.inBackground([error, path] { DatFile::load(path, *error); },
                       [this, error, path] {
                           if (!error->isEmpty()) {
                               emit told(tr("The DAT file was not added: %1").arg(shown_text(*error)));
                               return;
                           }
                           files_.addDatFile(path);
                           showFiles();
                       });
}

void DatFilesButton::forget()
{
    files_.forgetDatFiles();
    showFiles();
}

void DatFilesButton::showFiles()
{
    const QStringList dats = files_.datFiles();
    setText(dats.isEmpty() ? tr("DAT files: none") : tr("DAT files: %1").arg(dats.size()));
    QStringList shown;
    for (const QString& file : dats)
        shown << shown_text(file);
    setToolTip(dats.isEmpty() ? tr("Dumps are checked against the built-in list of known good dumps")
                              : tr("Dumps are also checked against:\n%1").arg(shown.join('\n')));
}
