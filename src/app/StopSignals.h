#pragma once

#include "StopRequests.h"

#include <QObject>

// Turns stop requests (SIGINT, SIGTERM and SIGHUP; a console's Ctrl-C or
// close on Windows) into a Qt signal on the main thread, so that a stop
// request closes the window the way its close button does (a save being
// written finishes first). SIGPIPE is ignored.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);

signals:
    void stopRequested();

private:
    void drain();
    void countRequests();

    StopRequests requests_;
    int heard_ = 0;
};
