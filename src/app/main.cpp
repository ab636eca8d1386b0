#include "StopSignals.h"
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
    StopSignals stops;
    QObject::connect(&stops, &StopSignals::stopRequested, &dialog, &QDialog::close);
    dialog.show();
    return app.exec();
}
