#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// A one-line progress bar with percentage, throughput and time left, drawn
// on a terminal; silent when the output is not a terminal.
class ProgressDisplay {
public:
    explicit ProgressDisplay(FILE* out, bool enabled);

    void update(int done, int total);
    // Clears the bar so that a log line can be printed in its place.
    void clear();

private:
    void draw();

    FILE* out_;
    bool enabled_;
    bool shown_ = false;
    int done_ = 0;
    int total_ = 0;
    int lastTotal_ = -1;
    QElapsedTimer phase_;
    QElapsedTimer lastDraw_;
};
