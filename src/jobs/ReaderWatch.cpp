#include "ReaderWatch.h"

#include "ReaderTransport.h"

void ReaderWatch::watch(std::shared_ptr<ReaderTransport> reader)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reader_ = std::move(reader);
}

int64_t ReaderWatch::silenceMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reader_ ? reader_->silenceMs() : 0;
}
