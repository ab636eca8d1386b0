#include "StopSignals.h"

#include <QSocketNotifier>

StopSignals::StopSignals(QObject* parent)
    : QObject(parent)
{
    StopRequests::ignoreBrokenPipes();
    notifier_ = new QSocketNotifier(requests_.wakeDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::drain);
}

void StopSignals::drain()
{
    requests_.drain();
    emit stopRequested();
}
