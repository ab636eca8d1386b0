#include "Readers.h"
#include "RuntimeFolder.h"
#include "StopSignals.h"
#include "TabDialog.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kHelp[] =
    "Usage: n64driver [--reader FOLDER] [--help] [--version]\n"
    "\n"
    "The window of the driver for a USB Nintendo 64 cartridge reader: identifies\n"
    "the cartridge (Info), dumps its ROM (Dump), reads and writes its save memory\n"
    "(Read RAM, Write RAM) and updates the reader's firmware. The reader is found\n"
    "among the removable volumes; with several, the list at the top chooses one.\n"
    "The command-line tool n64dump does the same without a window.\n"
    "\n"
    "Options:\n"
    "  --reader FOLDER  look for the reader only in this folder (its mount point)\n"
    "  --help           this text\n"
    "  --version        the program's version\n"
    "\n"
    "The window needs a display (DISPLAY or WAYLAND_DISPLAY); Qt's own options,\n"
    "such as -platform, are taken as well.\n";

// The value given after option, or null.
const char* valueOf(int argc, char* argv[], const char* option)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return argv[i + 1];
    }
    return nullptr;
}

bool asked(int argc, char* argv[], const char* option)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return true;
    }
    return false;
}

// Without a display Qt would abort with advice about reinstalling; the user
// is told what is missing instead. An explicit platform (offscreen, say) is
// the user's choice.
bool displayMissing(int argc, char* argv[])
{
    const bool display = session_has_display();
    const bool platformChosen = std::getenv("QT_QPA_PLATFORM") || asked(argc, argv, "-platform");
    return !display && !platformChosen;
}

} // namespace

int main(int argc, char* argv[])
{
    if (asked(argc, argv, "--help") || asked(argc, argv, "-h")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (asked(argc, argv, "--version")) {
        std::printf("n64driver %s\n", N64_VERSION);
        return 0;
    }
    if (displayMissing(argc, argv)) {
        std::fprintf(stderr, "n64driver: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
                             "run it in a desktop session, or use n64dump.\n");
        return 1;
    }
    // The window draws with the raster engine: loading the OpenGL stack for
    // an X connection would only cost memory. Qt reads its environment, so
    // the setting goes there, before the application starts.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    JobContext context;
    if (const char* folder = valueOf(argc, argv, "--reader"))
        look_for_readers_in(*context.readers, {QString::fromLocal8Bit(folder)});
    provide_runtime_folder();
    QApplication app(argc, argv);
    QApplication::setStyle("fusion");
    QCoreApplication::setOrganizationName("Vedir Idivovi");
    // The name the desktop knows the program by (its X class, its .desktop
    // file and icon), and the one it shows.
    QCoreApplication::setApplicationName("n64driver");
    QGuiApplication::setApplicationDisplayName(QObject::tr("Orvex N64 Driver"));
    QGuiApplication::setDesktopFileName("n64driver");
    QApplication::setWindowIcon(QIcon::fromTheme("n64driver"));
    TabDialog dialog(context);
    dialog.setWindowFlags(Qt::Window);
    StopSignals stops;
    QObject::connect(&stops, &StopSignals::stopRequested, &dialog, &QDialog::close);
    dialog.show();
    const int status = app.exec();
    if (!dialog.finishWork()) {
        // A thread blocked on a reader that does not answer cannot be ended
        // or waited for: the program ends without unwinding.
        for (const QString& line : dialog.abandonedLines())
            std::fprintf(stderr, "n64driver: %s\n", line.toUtf8().constData());
        std::fflush(nullptr);
        std::_Exit(dialog.abandonedStatus());
    }
    return status != 0 ? status : dialog.exitStatus();
}
