#include "TransferRate.h"

#include "DumpReport.h"

#include <QtGlobal>

namespace {

QString duration(qint64 seconds)
{
    return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

} // namespace

void TransferRate::update(int done, int total)
{
    if (!started_ || total != total_) {
        phase_.start();
        started_ = true;
    }
    done_ = done;
    total_ = total;
}

void TransferRate::reset()
{
    started_ = false;
    done_ = 0;
    total_ = 0;
}

double TransferRate::fraction() const
{
    return total_ > 0 ? qBound(0.0, static_cast<double>(done_) / total_, 1.0) : 0.0;
}

double TransferRate::bytesPerSecond() const
{
    const double seconds = phase_.elapsed() / 1000.0;
    return started_ && inBytes() && seconds > 0.2 && done_ > 0 ? done_ / seconds : 0.0;
}

QString TransferRate::rateText() const
{
    const double rate = bytesPerSecond();
    if (rate <= 0)
        return {};
    return QString("%1 MB/s, %2 left").arg(rate / 1e6, 0, 'f', 1).arg(duration(static_cast<qint64>((total_ - done_) / rate)));
}

QString TransferRate::summary() const
{
    return DumpReport::summary(static_cast<uint64_t>(done_), static_cast<double>(phase_.nsecsElapsed()) / 1e9);
}
