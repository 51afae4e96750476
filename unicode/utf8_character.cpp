/*
 * Decodes one character: the lead byte fixes the length, the first value bits and the smallest
 * value allowed, then each continuation byte adds six bits. The caller must keep at below size,
 * since the lead byte is read before any length check.
 */
#include "utf8_character.h"

Utf8Character Utf8CharacterAt(const char* text, size_t size, size_t at) {
    const auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1};
    }
    size_t length;
    char32_t value;
    char32_t smallest;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        smallest = 0x10000;
    } else {
        return {};
    }
    if (size - at < length) {
        return {};
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) {
            return {};
        }
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    // E0 80 80 passes the loop with value 0 and is refused here, being below 0x800.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {};
    }
    return {value, length};
}
