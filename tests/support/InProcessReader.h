#pragma once

#include "CommandSector.h"
#include "HeldReader.h"
#include "ReaderFiles.h"
#include "ReaderLink.h"
#include "ReaderLock.h"
#include "ReaderModel.h"
#include "ReaderOptions.h"
#include "ReaderTransport.h"
#include "ServiceLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The virtual reader's model behind a link, as a volume's files would put
// it: each send replaces the command file's content, reads go to the status
// and data files at their offsets, long reads in pieces.
class ModelTransport : public ReaderTransport {
public:
    explicit ModelTransport(ReaderModel& model) : model_(model) {}

    IoResult send(uint8_t* sectors, uint32_t len, const platform::Sent& sent) override
    {
        sector_seal_all(sectors, len);
        if (!model_.present())
            return {0, EIO};
        model_.commandTruncated();
        if (model_.writesNothing())
            return {0, 0};
        if (!model_.commandWrite(sectors, len, 0))
            return {0, EIO};
        if (sent)
            sent(len);
        return {len, 0};
    }

    IoResult read(const char* file, int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived) override
    {
        constexpr uint32_t kPiece = 1u << 20;
        const bool data = std::strcmp(file, DATA_FILE) == 0;
        uint32_t moved = 0;
        while (moved < len) {
            if (!model_.present())
                return {moved, moved > 0 ? 0 : EIO};
            model_.stall();
            const uint64_t at = static_cast<uint64_t>(offset) + moved;
            if (data && at >= ReaderModel::kDataFileSize)
                break;
            const uint32_t piece = std::min(kPiece, len - moved);
            uint8_t* into = static_cast<uint8_t*>(dst) + moved;
            const size_t got = data ? model_.readData(into, piece, at) : model_.readStatus(into, piece, at);
            moved += static_cast<uint32_t>(got);
            if (got < piece || (arrived && !arrived(moved)))
                break;
        }
        return {moved, 0};
    }

private:
    ReaderModel& model_;
};

// The virtual reader in the test's own process, set up from n64reader-emu's
// options: jobs get links to it, and no volume is mounted.
class InProcessReader {
public:
    explicit InProcessReader(std::vector<std::string> options)
    {
        std::vector<std::string> args = {"n64reader-emu"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("/in-process");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        model_ = std::make_unique<ReaderModel>(parseReaderOptions(static_cast<int>(argv.size()), argv.data()).config);
        transport_ = std::make_shared<ModelTransport>(*model_);
    }

    ReaderModel& model() { return *model_; }

    // A cartridge link, with a claim that holds no volume (there is none).
    HeldReader held()
    {
        auto link = std::make_unique<ReaderLink>();
        link->use(transport_, "/in-process", model_->label(), model_->identity());
        return HeldReader(std::make_unique<ReaderLock>(), std::move(link));
    }

    std::unique_ptr<ServiceLink> service(int erasePollMs = FRAM_ERASE_POLL_MS)
    {
        auto link = std::make_unique<ServiceLink>();
        link->use(transport_, "/in-process", model_->identity());
        link->setErasePollLimit(erasePollMs);
        return link;
    }

private:
    std::unique_ptr<ReaderModel> model_;
    std::shared_ptr<ModelTransport> transport_;
};
