#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// Reading twice. A second read of the same memory is compared with the
// first a block at a time; the blocks where the two differ are read
// kExtraReads more times, and each of their bytes takes the value most of
// the reads gave. The verdict says the reads were unsteady whatever the
// votes gave: a bad contact may have misled them all.
class TwiceRead {
public:
    // Reads of an unsteady block beyond the first two, for its vote.
    static constexpr int kExtraReads = 3;
    static constexpr int kVotes = kExtraReads + 2;

    // blockSize: the unit compared and settled; base: the address of the
    // memory's first byte, for the addresses shown.
    TwiceRead(size_t blockSize, uint32_t base) : blockSize_(blockSize), base_(base) {}

    size_t blockSize() const { return blockSize_; }
    // Notes the blocks of [from, to) where second differs from first.
    void compare(const uint8_t* first, const uint8_t* second, size_t from, size_t to);
    // How much of a second read that has reached `read` bytes may be kept:
    // up to the first block where the reads differ, as what lies past it may
    // still change.
    size_t agreedUpTo(size_t read) const;
    bool agree() const { return unsteady_.empty(); }
    const std::vector<size_t>& unsteadyBlocks() const { return unsteady_; }
    // Where unsteady block n starts, and its length within a memory of
    // `length` bytes.
    size_t startOf(size_t n) const { return unsteady_[n] * blockSize_; }
    size_t lengthOf(size_t n, size_t length) const;
    // One vote's read, made of the unsteady blocks of a whole read, one
    // after the other.
    std::vector<uint8_t> unsteadyPartsOf(const uint8_t* whole, size_t length) const;
    // Settles the unsteady blocks of `second` with `first` and the votes'
    // reads (as unsteadyPartsOf gives them).
    void settle(const uint8_t* first, uint8_t* second, size_t length, const std::vector<std::vector<uint8_t>>& votes);
    bool settled() const { return unsettled_.empty(); }

    // The first unsteady blocks' addresses, and how many there are beyond.
    QString addresses() const;
    // Said when the reads differ, before the votes.
    QString differenceNotice() const;
    // What reading twice found.
    QString summary() const;

private:
    size_t blockSize_;
    uint32_t base_;
    std::vector<size_t> unsteady_;
    std::vector<size_t> unsettled_;
};
