// Reading the option list of an option acknowledgement (or of a request).
#include <cstring>

#include "ascii_text.h"
#include "packet_internal.h"
#include "tftp.h"

namespace {

// Position of the first zero byte in [from, end), or end when there is none.
int FindZero(const uint8_t* p, int from, int end) {
    while (from < end && p[from] != 0) {
        ++from;
    }
    return from;
}

bool NameIs(const uint8_t* p, int begin, int end, const char* name) {
    return ascii_equals_ignoring_case(reinterpret_cast<const char*>(p + begin),
                                      static_cast<size_t>(end - begin), name);
}

// A value as strtol reads it (no digits gives 0), saturating so that every platform reads the
// same.
int64_t DecimalValue(const uint8_t* p, int begin, int end) {
    return read_decimal_prefix(reinterpret_cast<const char*>(p + begin),
                               static_cast<size_t>(end - begin))
        .value;
}

}  // namespace

tftp_option_values tftp_read_options(const uint8_t* packet, int len, int skip_request_fields) {
    tftp_option_values v;
    if (packet == nullptr || len < 2) {
        return v;
    }
    int pos = 2;
    if (skip_request_fields) {
        for (int field = 0; field < 2; ++field) {
            pos = FindZero(packet, pos, len);
            if (pos >= len) {
                return v;
            }
            ++pos;
        }
    }
    while (pos + 1 < len && packet[pos] != 0) {
        const int name_end = FindZero(packet, pos, len);
        // A name counts only when a value byte follows its zero byte within the datagram.
        if (name_end + 1 >= len) {
            break;
        }
        const int value_begin = name_end + 1;
        // A value without its zero byte ends with the datagram: what lies beyond is stale.
        const int value_end = FindZero(packet, value_begin, len);
        const int64_t value = DecimalValue(packet, value_begin, value_end);
        if (NameIs(packet, pos, name_end, "blksize") || NameIs(packet, pos, name_end, "blksize2")) {
            v.has_block_size = true;
            v.block_size = value;
            ++v.count;
        } else if (NameIs(packet, pos, name_end, "tsize")) {
            v.has_transfer_size = true;
            v.transfer_size = value;
            ++v.count;
        } else if (NameIs(packet, pos, name_end, "windowsize")) {
            v.has_window_size = true;
            v.window_size = value;
            ++v.count;
        } else if (NameIs(packet, pos, name_end, "window")) {
            v.has_window = true;
            v.window = value;
            ++v.count;
        }
        pos = value_end + 1;
    }
    return v;
}

int tftp_parse_options(const uint8_t* packet, int len, int skip_request_fields,
                       int64_t* transfer_size, uint16_t* block_size, uint16_t* window) {
    const tftp_option_values v = tftp_read_options(packet, len, skip_request_fields);
    if (v.has_block_size) {
        // This reader keeps the narrowing of its first callers: the low 16 bits, 0 read as 512,
        // anything above 1024 as 1024. The transfer judges the whole number itself.
        uint16_t size = static_cast<uint16_t>(v.block_size);
        if (size == 0) {
            size = TFTP_DEFAULT_BLOCK_SIZE;
        } else if (size > TFTP_MAX_BLOCK_SIZE) {
            size = TFTP_MAX_BLOCK_SIZE;
        }
        *block_size = size;
    }
    if (v.has_transfer_size) {
        *transfer_size = v.transfer_size;
    }
    if (v.has_window) {
        *window = tftp_window_of(v.window);
    }
    return v.count;
}
