// Opens the program's window, presses Info on the cartridge page and saves a
// picture of the window, showing the page given as second argument (0-2),
// with the reader in the folder given as third (none: any reader plugged in).
// Used by scripts/screenshot.
#include "Readers.h"
#include "RuntimeFolder.h"
#include "TabDialog.h"

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    provide_runtime_folder();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_screenshot OUTPUT.png [PAGE]\n");
        return 2;
    }
    QApplication::setStyle("fusion");
    JobContext context;
    if (argc > 3)
        look_for_readers_in(*context.readers, {QString::fromLocal8Bit(argv[3])});
    TabDialog dialog(context);
    dialog.setWindowFlags(Qt::Window);
    dialog.show();  // at the size a user first sees
    QPushButton* info = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        info = b->text() == "&Info" ? b : info;
    if (!info)
        return 1;
    // Info is pressed once the window has looked for readers, and the picture
    // taken once Info has ended (its button is enabled again), or after 20 s.
    QTimer::singleShot(300, [&] {
        info->click();
        if (argc > 2)
            dialog.findChild<QTabWidget*>()->setCurrentIndex(QString(argv[2]).toInt());
        auto* waiting = new QTimer(&dialog);
        int polls = 0;
        QObject::connect(waiting, &QTimer::timeout, [&, waiting] {
            if (!info->isEnabled() && ++polls < 200)
                return;
            waiting->stop();
            QTimer::singleShot(100, [&] { app.exit(dialog.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1); });
        });
        waiting->start(100);
    });
    return app.exec();
}
