#include "TabDialog.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle("fusion");
    QCoreApplication::setOrganizationName("Vedir Idivovi");
    QCoreApplication::setApplicationName("Dummy name");
    TabDialog dialog;
    dialog.setWindowFlags(Qt::Window);
    dialog.show();
    return app.exec();
}
