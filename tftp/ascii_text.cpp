/*
 * Compares and parses text byte by byte within an explicit length, so the input needs no
 * terminating zero and no state is kept between calls.
 */
#include "ascii_text.h"

namespace {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

bool ascii_equals_ignoring_case(const char* text, size_t len, const char* word) {
    size_t i = 0;
    for (; i < len && word[i] != '\0'; ++i) {
        if (AsciiLower(text[i]) != AsciiLower(word[i])) {
            return false;
        }
    }
    return i == len && word[i] == '\0';
}

decimal_prefix read_decimal_prefix(const char* text, size_t len) {
    decimal_prefix r;
    size_t i = 0;
    while (i < len && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < len && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i, ++r.digits) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before multiplying, so the product cannot wrap; once at limit, further digits
        // keep it there. Without a minus sign, 922337203685477580 followed by 7 gives exactly the
        // limit, while 8 saturates.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (r.digits == 0) {
        return decimal_prefix();
    }
    // Negating while unsigned lets a magnitude of 2^63 become the lowest int64_t, which has no
    // positive counterpart.
    r.value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    r.end = i;
    return r;
}
