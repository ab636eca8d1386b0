#pragma once

#include "JobOutcome.h"

#include <QTextEdit>

// The read-only, grey-blue log view of the working tabs.
class Console : public QTextEdit {
public:
    explicit Console(QWidget* parent);
    ~Console() override;

    static constexpr int kLinesKept = 20000;

    // The line that draws the separator rule between jobs.
    static constexpr const char* kSeparator = "<hr><br>";

    // Appends one line as plain text (line breaks kept, other control
    // characters shown as \xHH; only the separator is drawn as markup) and
    // keeps the newest line in view, even when the user had scrolled up.
    void writeLine(const QString& line);

    // The closing lines of a job: its verdict, then the separator rule.
    void writeVerdict(const JobOutcome& outcome);

    // Room for a whole job's lines (a dump's are about twenty).
    QSize sizeHint() const override;
};
