// Fuzz target for the option parser. The first input byte selects whether the request fields
// (file name, mode) come first; the rest is the packet.
//
// The packet is parsed twice: from a heap copy of exactly its length, so that the address
// sanitizer catches any read past the datagram, and from tftp_packet with stale bytes behind it,
// as the transfer calls it. Both must agree with a plain reading of the option rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "tftp.h"

namespace {

struct Parsed {
    int count = 0;
    int64_t transfer_size = -7;  // values no option can produce, to see which were written
    uint16_t block_size = 0xBEEF;
    uint16_t window = 0xBEEF;
};

// The option rules read directly: texts end at their zero byte or at the datagram's end, a name
// counts only when a value byte follows within the datagram, values convert as strtol does.
Parsed Reference(const uint8_t* p, int len, bool skip_request_fields) {
    Parsed r;
    if (len < 2) {
        return r;
    }
    auto zero_at = [&](int from) {
        while (from < len && p[from] != 0) {
            ++from;
        }
        return from;
    };
    int pos = 2;
    if (skip_request_fields) {
        for (int field = 0; field < 2; ++field) {
            pos = zero_at(pos);
            if (pos >= len) {
                return r;
            }
            ++pos;
        }
    }
    while (pos + 1 < len && p[pos] != 0) {
        const int name_end = zero_at(pos);
        if (name_end + 1 >= len) {
            break;
        }
        std::string name(reinterpret_cast<const char*>(p + pos), name_end - pos);
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        const int value_end = zero_at(name_end + 1);
        const std::string value(reinterpret_cast<const char*>(p + name_end + 1),
                                value_end - name_end - 1);
        const long long number = std::strtoll(value.c_str(), nullptr, 10);
        if (name == "blksize" || name == "blksize2") {
            uint16_t size = static_cast<uint16_t>(number);
            r.block_size = size == 0 ? 512 : size > 1024 ? 1024 : size;
            ++r.count;
        } else if (name == "tsize") {
            r.transfer_size = number;
            ++r.count;
        } else if (name == "window") {
            const uint16_t window = static_cast<uint16_t>(number);
            r.window = window > 1 ? 1 : window;
            ++r.count;
        }
        pos = value_end + 1;
    }
    return r;
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool skip_request_fields = (data[0] & 1) != 0;
    const int len = static_cast<int>(size - 1 > TFTP_PACKET_SIZE ? TFTP_PACKET_SIZE : size - 1);
    const std::vector<uint8_t> exact(data + 1, data + 1 + len);

    const Parsed want = Reference(exact.data(), len, skip_request_fields);
    const Parsed from_heap = Parse(exact.data(), len, skip_request_fields);
    CheckSame(from_heap, want);
    FUZZ_CHECK(from_heap.block_size == 0xBEEF ||
                   (from_heap.block_size >= 1 && from_heap.block_size <= TFTP_MAX_BLOCK_SIZE),
               "an accepted block size lies outside 1..1024");
    FUZZ_CHECK(from_heap.window == 0xBEEF || from_heap.window <= 1, "a window above 1");

    // In the packet buffer, stale text without a zero byte behind the datagram must not leak in.
    std::memset(tftp_packet, '7', TFTP_PACKET_SIZE);
    if (!exact.empty()) {
        std::memcpy(tftp_packet, exact.data(), exact.size());
    }
    CheckSame(Parse(tftp_packet, len, skip_request_fields), want);
    return 0;
}
