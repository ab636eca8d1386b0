#include "ReadVotes.h"

#include <algorithm>

bool settle_by_majority(const std::vector<const uint8_t*>& reads, uint8_t* out, size_t length)
{
    // No reads is no majority: nothing is settled, and nothing is read.
    if (reads.empty())
        return length == 0;
    bool settled = true;
    std::vector<uint8_t> values(reads.size());
    for (size_t at = 0; at < length; ++at) {
        for (size_t r = 0; r < reads.size(); ++r)
            values[r] = reads[r][at];
        std::sort(values.begin(), values.end());
        // In sorted values, a value held by more than half of them is the
        // middle one.
        const uint8_t middle = values[values.size() / 2];
        if (std::count(values.begin(), values.end(), middle) * 2 > static_cast<long>(values.size()))
            out[at] = middle;
        else
            settled = false;
    }
    return settled;
}
