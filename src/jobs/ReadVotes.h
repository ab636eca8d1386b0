#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Settles bytes that reads of the same memory gave differently: each byte
// of out takes the value more than half of the reads gave. A byte no
// majority settles keeps what out held; false when there was one, and
// for no reads at all.
bool settle_by_majority(const std::vector<const uint8_t*>& reads, uint8_t* out, size_t length);
