#include "StopSignals.h"

#include <QSocketNotifier>
#include <QTimer>

namespace {

// Where no descriptor wakes the loop at a stop request, the count of them
// is looked at this often.
constexpr int kCountEveryMs = 200;

} // namespace

StopSignals::StopSignals(QObject* parent)
    : QObject(parent)
{
    StopRequests::ignoreBrokenPipes();
    if (requests_.wakeDescriptor() >= 0) {
        auto* notifier = new QSocketNotifier(requests_.wakeDescriptor(), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &StopSignals::drain);
    } else {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &StopSignals::countRequests);
        timer->start(kCountEveryMs);
    }
}

void StopSignals::drain()
{
    requests_.drain();
    emit stopRequested();
}

void StopSignals::countRequests()
{
    const int count = requests_.count();
    if (count == heard_)
        return;
    heard_ = count;
    emit stopRequested();
}
