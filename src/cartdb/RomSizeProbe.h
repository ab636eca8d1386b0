#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// How big the ROM of a cartridge the list does not know is, found from the
// cartridge itself. A cartridge answers addresses past its ROM either with
// the ROM again (its address lines are not all decoded: the space repeats
// every power of two at or above the ROM's size) or with open bus (each
// 16-bit half reads as the low half of its own address). One sample is read
// from every MiB up to 64 MiB; the ROM ends at the first MiB from which on
// every sample is either a repeat or open bus.
class RomSizeProbe {
public:
    static constexpr int kMaxMiB = 64;
    static constexpr uint32_t kSampleBytes = 1024;
    // Where in each MiB the sample is taken: past the header and boot code,
    // so that MiB 0's sample is code or data like the others.
    static constexpr uint32_t kSampleOffset = 0x40000;

    struct Guess {
        int bytes = 0;
        bool sure = false;  // false when only runs of one byte value (which
                            // real games hold too) showed the repeat
        QString how;        // one sentence for the log and the report
    };

    // The judgement over one sample per MiB (samples[m] read at m MiB +
    // kSampleOffset), without the reader.
    static Guess judge(const std::vector<std::vector<uint8_t>>& samples);

    // Reads the samples from the initialised cartridge link and judges them;
    // false when a read failed.
    static bool detect(Guess& guess);
};
