#pragma once

#include "StopRequests.h"

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the main thread, so
// that a stop request closes the window the way its close button does (a
// save being written finishes first). SIGPIPE is ignored.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);

signals:
    void stopRequested();

private:
    void drain();

    StopRequests requests_;
    QSocketNotifier* notifier_;
};
