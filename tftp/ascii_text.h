// Text rules of the wire and of the program's own tables, the same on every platform and in every
// locale: ASCII letter case, and decimal numbers as strtol reads them.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the len bytes at text equal the zero-terminated ASCII word, ignoring the case of
// ASCII letters; any other byte must match exactly.
bool ascii_equals_ignoring_case(const char* text, size_t len, const char* word);

// A decimal number at the start of len bytes: blanks, then a sign, then digits up to the first
// other byte. The value saturates at the 64-bit limits instead of overflowing.
struct decimal_prefix {
    int64_t value = 0;
    size_t digits = 0;  // 0: no number at all, and value is 0
    size_t end = 0;     // the position after the last byte that was read as part of the number
};
decimal_prefix read_decimal_prefix(const char* text, size_t len);
