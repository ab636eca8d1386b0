/*
 * Shows a job's progress on a stream, as a bar redrawn in place or as plain lines. update() feeds
 * the rate counter and picks the form; shown_ records whether an unfinished bar occupies the
 * current line, and phaseDone_ silences a phase that has ended.
 */
#include "ProgressDisplay.h"

namespace {

constexpr int kBarWidth = 30;
constexpr int kRedrawMs = 100;

// The fraction is cut, not rounded, so 100% does not appear early: 0.999 gives " 99%".
QString percent(double fraction)
{
    return QString::number(static_cast<int>(fraction * 100)).rightJustified(3) + "%";
}

QString barOf(double fraction)
{
    const int filled = static_cast<int>(fraction * kBarWidth);
    return "[" + QString(filled, '#') + QString(kBarWidth - filled, '-') + "] " + percent(fraction);
}

} // namespace

ProgressDisplay::ProgressDisplay(FILE* out, Mode mode)
    : out_(out)
    , mode_(mode)
{
    lastDraw_.start();
}

void ProgressDisplay::update(int done, int total)
{
    // A total of 1 is a job saying that it has ended, not a phase to show.
    if (mode_ == Mode::Off || total == 1)
        return;
    // A changed total is the sign of a new phase. After completion, updates with the same total
    // print nothing.
    if (total != lastTotal_) {
        lastTotal_ = total;
        lastTenth_ = -1;
        phaseDone_ = false;
    }
    rate_.update(done, total);
    if (phaseDone_)
        return;
    if (mode_ == Mode::Lines) {
        printLine();
        return;
    }
    // Completion skips the 100 ms limit so the final bar is not lost; a bar that was cleared is
    // redrawn at once.
    if (rate_.complete())
        finishBar();
    else if (lastDraw_.elapsed() >= kRedrawMs || !shown_)
        draw();
}

void ProgressDisplay::draw()
{
    lastDraw_.restart();
    QString line = barOf(rate_.fraction());
    if (!rate_.rateText().isEmpty())
        line += "  " + rate_.rateText();
    // Padding to 72 columns overwrites what a longer previous line left behind.
    std::fprintf(out_, "\r%-72s", line.toUtf8().constData());
    std::fflush(out_);
    shown_ = true;
}

// The finished bar stays, with what the phase did, on a line of its own.
void ProgressDisplay::finishBar()
{
    QString line = barOf(1.0);
    if (rate_.inBytes())
        line += "  " + rate_.summary();
    std::fprintf(out_, "\r%-72s\n", line.toUtf8().constData());
    std::fflush(out_);
    // The finished line is no longer a bar to erase, so clear() must leave it alone.
    shown_ = false;
    phaseDone_ = true;
}

void ProgressDisplay::printLine()
{
    // A fraction of 0.37 gives 3, and nothing more is printed until 0.4; the starting -1 lets the
    // first update through.
    const int tenth = static_cast<int>(rate_.fraction() * 10);
    if (tenth == lastTenth_)
        return;
    lastTenth_ = tenth;
    QString line = "progress: " + percent(rate_.fraction()).trimmed();
    if (rate_.complete() && rate_.inBytes())
        line += ", " + rate_.summary();
    else if (!rate_.rateText().isEmpty())
        line += ", " + rate_.rateText();
    std::fprintf(out_, "%s\n", line.toUtf8().constData());
    std::fflush(out_);
    phaseDone_ = rate_.complete();
}

void ProgressDisplay::clear()
{
    if (!shown_)
        return;
    std::fprintf(out_, "\r%72s\r", "");
    std::fflush(out_);
    shown_ = false;
}
