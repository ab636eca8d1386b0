// Opens the program's window, presses Info on the cartridge page and saves a
// picture of the window, showing the page given as second argument (0-2).
// Used by scripts/screenshot.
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
    TabDialog dialog;
    dialog.setWindowFlags(Qt::Window);
    dialog.show();  // at the size a user first sees
    QTimer::singleShot(300, [&] {
        for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
            if (b->text() == "&Info")
                b->click();
        }
        if (argc > 2)
            dialog.findChild<QTabWidget*>()->setCurrentIndex(QString(argv[2]).toInt());
        QTimer::singleShot(300, [&] {
            const bool saved = dialog.grab().save(QString::fromLocal8Bit(argv[1]));
            app.exit(saved ? 0 : 1);
        });
    });
    return app.exec();
}
