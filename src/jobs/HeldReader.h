#pragma once

#include <memory>

class ReaderLink;
class ReaderLock;

// A reader that Info found and still claims, with its link, handed to the
// job that the command line runs right after it: the job then neither
// searches for the reader nor claims it again, and no other program can
// come in between. The job still reads the cartridge's header itself.
struct HeldReader {
    HeldReader();
    HeldReader(std::unique_ptr<ReaderLock> claim, std::unique_ptr<ReaderLink> link);
    ~HeldReader();
    HeldReader(HeldReader&&) noexcept;
    HeldReader& operator=(HeldReader&&) noexcept;

    explicit operator bool() const { return claim && link; }

    std::unique_ptr<ReaderLock> claim;
    std::unique_ptr<ReaderLink> link;
};
