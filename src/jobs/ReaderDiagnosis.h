#pragma once

#include "JobOutcome.h"

#include <QString>
#include <QStringList>

#include <vector>

class ReaderDirectory;

// What the reader answers where nothing the program relies on fixes its
// behaviour (docs/virtual-reader.md, "Unknowns of a real reader"), found by
// asking it read-only questions: no write, erase or program command is sent.
struct ReaderDiagnosis {
    struct Finding {
        QString unknown;   // which unknown the question is about
        QString asked;     // what was sent and read
        QString answer;    // what came back
        QString meaning;   // what that says of the reader
        bool settled = false;
    };
    JobOutcome outcome;
    QStringList header;  // program, kernel, reader, how its volume is mounted
    std::vector<Finding> findings;

    // The report to attach to a bug report, a line each.
    QStringList report() const;
};

ReaderDiagnosis diagnose_reader(ReaderDirectory& readers);
