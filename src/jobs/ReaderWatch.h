#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class ReaderTransport;

// What a front end waits on while a job or a look at a reader runs: the
// reader it works with, and how long that reader has gone without answering
// a call in progress (a slow reader that keeps moving data never counts as
// silent). Set by the working thread, asked from any.
class ReaderWatch {
public:
    // The reader from now on; none once the work has let go of it.
    void watch(std::shared_ptr<ReaderTransport> reader);
    // In milliseconds; 0 when no call on the reader is in progress.
    int64_t silenceMs() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ReaderTransport> reader_;
};
