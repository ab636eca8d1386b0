#include "ProgressDisplay.h"

namespace {

constexpr int kBarWidth = 30;
constexpr int kRedrawMs = 100;
// Below this total, progress counts steps (erase attempts, banks), not bytes.
constexpr int kByteTotals = 4096;

QString duration(qint64 seconds)
{
    return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

} // namespace

ProgressDisplay::ProgressDisplay(FILE* out, bool enabled)
    : out_(out)
    , enabled_(enabled)
{
    lastDraw_.start();
    phase_.start();
}

void ProgressDisplay::update(int done, int total)
{
    if (!enabled_)
        return;
    // The first phase is timed from the start of the job, later ones (a
    // flash erase, then programming) from their first report.
    if (total != lastTotal_) {
        if (lastTotal_ != -1)
            phase_.restart();
        lastTotal_ = total;
    }
    done_ = done;
    total_ = total;
    const bool complete = total > 0 && done >= total;
    if (lastDraw_.elapsed() >= kRedrawMs || complete || !shown_)
        draw();
}

void ProgressDisplay::draw()
{
    lastDraw_.restart();
    QString line;
    if (total_ <= 0) {
        line = "[working...]";
    } else {
        const double fraction = qBound(0.0, static_cast<double>(done_) / total_, 1.0);
        const int filled = static_cast<int>(fraction * kBarWidth);
        line = "[" + QString(filled, '#') + QString(kBarWidth - filled, '-') + "] "
            + QString::number(static_cast<int>(fraction * 100)).rightJustified(3) + "%";
        const double seconds = phase_.elapsed() / 1000.0;
        if (total_ >= kByteTotals && seconds > 0.2 && done_ > 0) {
            const double rate = done_ / seconds;
            line += QString("  %1 MB/s  %2 left").arg(rate / 1e6, 0, 'f', 1).arg(duration(static_cast<qint64>((total_ - done_) / rate)));
        }
    }
    std::fprintf(out_, "\r%-72s", line.toUtf8().constData());
    std::fflush(out_);
    shown_ = true;
}

void ProgressDisplay::clear()
{
    if (!shown_)
        return;
    std::fprintf(out_, "\r%72s\r", "");
    std::fflush(out_);
    shown_ = false;
}
