#pragma once

#include "DumpVerifier.h"
#include "ImageHashes.h"
#include "JobOutcome.h"
#include "RomByteOrder.h"
#include "TransferRequest.h"

#include <QString>

#include <cstddef>
#include <cstdint>

class JobEvents;
class ReaderLink;
class TwiceRead;

// What a dump comes to once its file is in place: its hashes and checks in
// the log, whether the ROM ends where its size was found (asked of the
// reader), its report, and the one outcome that says whether it checks out.
class DumpEnding {
public:
    struct Dump {
        const uint8_t* image = nullptr;  // in the file's order
        size_t size = 0;
        RomOrder fileOrder = RomOrder::Unknown;
        RomOrder delivered = RomOrder::Unknown;  // the order the reader gave
        ImageHashes::Digests hashes;
        bool blank = false;
        double seconds = 0;           // the transfer
        double finishingSeconds = 0;  // the file's last part after it
        const TwiceRead* twice = nullptr;  // when it was read twice
    };

    DumpEnding(JobEvents& events, const TransferRequest& request, ReaderLink& link)
        : events_(events), request_(request), link_(link)
    {
    }

    JobOutcome conclude(const Dump& dump);

private:
    void logHashes(const Dump& dump);
    bool romEndsWhereProbed(const Dump& dump);
    JobOutcome report(const Dump& dump, const DumpVerifier::Verdict& verdict);
    JobOutcome dropEarlierReport();
    bool steady(const Dump& dump) const;

    JobEvents& events_;
    const TransferRequest& request_;
    ReaderLink& link_;
    QString sizeCheck_;  // what the MiB past a probed size showed
};
