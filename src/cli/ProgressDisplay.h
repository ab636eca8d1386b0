#pragma once

#include "TransferRate.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// A job's progress on the terminal: a one-line bar with percentage, speed
// and time left, redrawn in place, that leaves a summary line when its phase
// is complete; or, when the output is not a terminal, a plain line at every
// tenth of the way.
class ProgressDisplay {
public:
    enum class Mode { Bar, Lines, Off };
    ProgressDisplay(FILE* out, Mode mode);

    void update(int done, int total);
    // Clears the bar so that a log line can be printed in its place.
    void clear();

private:
    void draw();
    void finishBar();
    void printLine();

    FILE* out_;
    Mode mode_;
    bool shown_ = false;
    bool phaseDone_ = false;
    int lastTotal_ = -1;
    int lastTenth_ = -1;
    TransferRate rate_;
    QElapsedTimer lastDraw_;
};
