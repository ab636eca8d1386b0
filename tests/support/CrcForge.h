#pragma once

#include <cstdint>
#include <vector>

#include <zlib.h>

// Sets the last four bytes of data so that its CRC-32 becomes target. The
// CRC of a fixed prefix is an affine function of those 32 bits, so one
// solution of a 32x32 system over GF(2) is the answer.
inline void forgeCrc32(std::vector<uint8_t>& data, uint32_t target)
{
    const size_t n = data.size();
    const uLong prefix = crc32(0, data.data(), static_cast<uInt>(n - 4));
    auto crcWith = [&](uint32_t x) {
        const uint8_t tail[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
                                 static_cast<uint8_t>(x >> 24)};
        return static_cast<uint32_t>(crc32(prefix, tail, 4));
    };
    const uint32_t base = crcWith(0);
    uint32_t columns[32];
    for (int i = 0; i < 32; ++i)
        columns[i] = crcWith(1u << i) ^ base;
    // Row j: which unknowns feed output bit j, and the bit wanted there.
    uint32_t rows[32];
    uint32_t rhs[32];
    const uint32_t want = target ^ base;
    for (int j = 0; j < 32; ++j) {
        rows[j] = 0;
        for (int i = 0; i < 32; ++i)
            rows[j] |= ((columns[i] >> j) & 1u) << i;
        rhs[j] = (want >> j) & 1u;
    }
    int pivotRow = 0;
    int pivotOf[32];
    for (int col = 0; col < 32; ++col) {
        pivotOf[col] = -1;
        int r = pivotRow;
        while (r < 32 && !((rows[r] >> col) & 1u))
            ++r;
        if (r == 32)
            continue;
        std::swap(rows[r], rows[pivotRow]);
        std::swap(rhs[r], rhs[pivotRow]);
        for (int k = 0; k < 32; ++k) {
            if (k != pivotRow && ((rows[k] >> col) & 1u)) {
                rows[k] ^= rows[pivotRow];
                rhs[k] ^= rhs[pivotRow];
            }
        }
        pivotOf[col] = pivotRow++;
    }
    uint32_t x = 0;
    for (int col = 0; col < 32; ++col) {
        if (pivotOf[col] >= 0 && rhs[pivotOf[col]])
            x |= 1u << col;
    }
    for (int i = 0; i < 4; ++i)
        data[n - 4 + i] = static_cast<uint8_t>(x >> (8 * i));
}
