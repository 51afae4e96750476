// One character read from UTF-8 text, the reading that every conversion and every measure of
// text in the program shares.
#pragma once

#include <cstddef>

struct Utf8Character {
    char32_t value = 0;
    size_t length = 0;  // 0: the byte at that place starts no UTF-8 character
};

// The character that starts at text[at], of size bytes. Stray continuation bytes, sequences cut
// short, overlong forms, surrogates and values beyond U+10FFFF are no character.
Utf8Character Utf8CharacterAt(const char* text, size_t size, size_t at);
