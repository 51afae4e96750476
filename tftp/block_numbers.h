// Block numbers on the wire against the blocks' places in the file. A block's index counts the
// file's blocks from 1 (0 stands for the request); its number on the wire runs 1..65535 and then
// starts again at the number the transfer gives the block after 65535: 1 (a cycle of 65535
// numbers) or 0 (a cycle of 65536).
#pragma once

#include <cstdint>

constexpr uint64_t TFTP_NO_BLOCK = ~uint64_t{0};

// The wire number of the block at index.
inline uint16_t tftp_wire_block(uint64_t index, uint16_t rollover_to) {
    if (rollover_to == 0 || index == 0) {
        return static_cast<uint16_t>(index);
    }
    return static_cast<uint16_t>((index - 1) % 65535 + 1);
}

// The first index at or after from whose wire number is wire, or TFTP_NO_BLOCK when none is
// (0 names only the request when the block after 65535 is 1).
inline uint64_t tftp_index_of_wire(uint16_t wire, uint64_t from, uint16_t rollover_to) {
    if (rollover_to == 0) {
        return from + static_cast<uint16_t>(wire - static_cast<uint16_t>(from));
    }
    if (wire == 0) {
        return from == 0 ? 0 : TFTP_NO_BLOCK;
    }
    if (from == 0) {
        return wire;
    }
    const uint16_t at = tftp_wire_block(from, rollover_to);
    return from + (wire >= at ? wire - at : uint64_t{wire} + 65535 - at);
}

// The first block after `after` that follows a block numbered 65535: 65536, then one cycle after
// another. Its number (rollover_to) is where two numberings part.
inline uint64_t tftp_block_after_65535(uint64_t after, uint16_t rollover_to) {
    constexpr uint64_t kFirst = 65536;
    const uint64_t cycle = rollover_to == 0 ? 65536 : 65535;
    return after < kFirst ? kFirst : kFirst + ((after - kFirst) / cycle + 1) * cycle;
}
