// Fuzz target for the option parser. The first input byte selects the mode:
// - bit 1 clear: the rest is a raw packet (bit 0: the request fields, file name and mode, come
//   first). It is parsed from a heap copy of exactly its length, so that the address sanitizer
//   catches any read past the datagram, and from tftp_packet with stale bytes behind it, as the
//   transfer calls it; both must agree and keep the limits of the values.
// - bit 1 set: the rest describes a list of options (names in any letter case, repeats, unknown
//   names, numbers with blanks, signs and trailing text) that is written out as an OACK. What the
//   parser reads must be what the rules say of that list, which the harness knows without reading
//   the bytes back: each recognised option counts, the last value of a name wins, "blksize2" is
//   "blksize", a block size keeps its low 16 bits with 0 read as 512 and anything above 1024 as
//   1024, a window above 1 is 1, a transfer size is the whole number.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "tftp.h"

namespace {

struct Parsed {
    int count = 0;
    int64_t transfer_size = -7;  // values no option can produce, to see which were written
    uint16_t block_size = 0xBEEF;
    uint16_t window = 0xBEEF;
};

Parsed Parse(const uint8_t* p, int len, bool skip_request_fields) {
    Parsed r;
    r.count = tftp_parse_options(p, len, skip_request_fields ? 1 : 0, &r.transfer_size,
                                 &r.block_size, &r.window);
    return r;
}

void CheckSame(const Parsed& got, const Parsed& want) {
    FUZZ_CHECK(got.count == want.count, "the number of recognised options differs");
    FUZZ_CHECK(got.transfer_size == want.transfer_size, "the transfer size differs");
    FUZZ_CHECK(got.block_size == want.block_size, "the block size differs");
    FUZZ_CHECK(got.window == want.window, "the window differs");
}

void CheckLimits(const Parsed& got) {
    FUZZ_CHECK(
        got.block_size == 0xBEEF || (got.block_size >= 1 && got.block_size <= TFTP_MAX_BLOCK_SIZE),
        "an accepted block size lies outside 1..1024");
    FUZZ_CHECK(got.window == 0xBEEF || got.window <= 1, "a window above 1");
}

void RawPacket(const uint8_t* data, size_t size, bool skip_request_fields) {
    const int len = static_cast<int>(size > TFTP_PACKET_SIZE ? TFTP_PACKET_SIZE : size);
    const std::vector<uint8_t> exact(data, data + len);
    const Parsed from_heap = Parse(exact.data(), len, skip_request_fields);
    CheckLimits(from_heap);
    // In the packet buffer, stale text without a zero byte behind the datagram must not leak in.
    std::memset(tftp_packet, '7', TFTP_PACKET_SIZE);
    if (!exact.empty()) {
        std::memcpy(tftp_packet, exact.data(), exact.size());
    }
    CheckSame(Parse(tftp_packet, len, skip_request_fields), from_heap);
}

const char* const kNames[] = {"blksize", "blksize2", "tsize",     "window",
                              "timeout", "blk",      "windowsize"};
constexpr uint8_t kNameCount = sizeof kNames / sizeof kNames[0];

// A name from the list in the letter case the mask says.
std::string Name(uint8_t which, uint8_t case_mask) {
    std::string name = kNames[which % kNameCount];
    for (size_t i = 0; i < name.size(); ++i) {
        if ((case_mask >> (i % 8)) & 1 && name[i] >= 'a' && name[i] <= 'z') {
            name[i] = static_cast<char>(name[i] - 'a' + 'A');
        }
    }
    return name;
}

void OptionList(FuzzInput& in) {
    std::string packet("\0\6", 2);
    Parsed want;
    bool block_size_seen = false;
    int64_t block_size = 0;
    while (!in.empty()) {
        const uint8_t which = in.Byte();
        const std::string name = Name(which, in.Byte());
        // A number of up to 64 bits, decimal, as a server might write it.
        const uint8_t shape = in.Byte();
        uint64_t magnitude = 0;
        for (int i = 0; i < (shape & 7) + 1; ++i) {
            magnitude = (magnitude << 8) | in.Byte();
        }
        magnitude &= (uint64_t{1} << 63) - 1;
        const bool negative = (shape & 8) != 0;
        const int64_t number =
            negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        std::string value = std::to_string(number);
        if ((shape & 32) && !negative) {
            value = "+" + value;
        }
        if (shape & 16) {
            value = " \t" + value;  // blanks before the sign are skipped
        }
        if (shape & 64) {
            value += "x9";  // reading stops at the first character that is no digit
        }
        packet += name;
        packet += '\0';
        packet += value;
        packet += '\0';
        if (packet.size() > TFTP_PACKET_SIZE) {
            return;  // no longer fits a datagram of ours; nothing to compare
        }
        switch (which % kNameCount) {
            case 0:
            case 1:
                block_size_seen = true;
                block_size = number;
                ++want.count;
                break;
            case 2:
                want.transfer_size = number;
                ++want.count;
                break;
            case 3: {
                const uint16_t window = static_cast<uint16_t>(number);
                want.window = window > 1 ? 1 : window;
                ++want.count;
                break;
            }
            case 6:  // recognised, though this reader reports no value for it
                ++want.count;
                break;
            default:
                break;
        }
    }
    if (block_size_seen) {
        const uint16_t low = static_cast<uint16_t>(block_size);
        want.block_size = low == 0                    ? TFTP_DEFAULT_BLOCK_SIZE
                          : low > TFTP_MAX_BLOCK_SIZE ? TFTP_MAX_BLOCK_SIZE
                                                      : low;
    }
    const std::vector<uint8_t> exact(packet.begin(), packet.end());
    CheckSame(Parse(exact.data(), static_cast<int>(exact.size()), false), want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    if ((data[0] & 2) == 0) {
        RawPacket(data + 1, size - 1, (data[0] & 1) != 0);
    } else {
        FuzzInput in(data + 1, size - 1);
        OptionList(in);
    }
    return 0;
}
