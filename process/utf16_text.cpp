/*
 * Converts text in both directions one code point at a time. Utf16FromUtf8 lets NextUtf8 decode a
 * character and advance the index, then AppendUtf16 writes it as one unit or a surrogate pair;
 * Utf8FromUtf16 joins the pairs itself and hands each code point to AppendUtf8. The wide functions
 * only change the unit type around these two. Bad input is never an error: it comes out as
 * kReplacement and decoding goes on.
 */
#include "utf16_text.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(char32_t c, std::u16string* out) {
    if (c < 0x10000) {
        *out += static_cast<char16_t>(c);
        return;
    }
    // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
    // give 0xDE00.
    c -= 0x10000;
    *out += static_cast<char16_t>(0xD800 + (c >> 10));
    *out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

// The character that starts at text[*at] and moves *at past it; kReplacement for one byte
// that starts no valid sequence (overlong forms and surrogates included).
char32_t NextUtf8(const std::string& text, size_t* at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(*at);
    size_t length = 0;
    char32_t c = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++*at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        smallest = 0x10000;
    }
    // This bound must be checked before the loop below reads the continuation bytes.
    if (length == 0 || *at + length > text.size()) {
        ++*at;
        return kReplacement;
    }
    for (size_t i = 1; i < length; ++i) {
        // Only the lead is skipped, so the byte that broke the sequence is decoded afresh: E2 41
        // gives U+FFFD and then "A".
        if ((byte(*at + i) & 0xC0) != 0x80) {
            ++*at;
            return kReplacement;
        }
        c = (c << 6) | (byte(*at + i) & 0x3F);
    }
    // The lead alone does not rule these out: E0 80 80 decodes to 0, below the 0x800 that needs
    // three bytes.
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++*at;
        return kReplacement;
    }
    *at += length;
    return c;
}

}  // namespace

std::u16string Utf16FromUtf8(const std::string& utf8) {
    std::u16string utf16;
    // Enough for any input, as no character takes more UTF-16 units than UTF-8 bytes.
    utf16.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        AppendUtf16(NextUtf8(utf8, &at), &utf16);
    }
    return utf16;
}

std::string Utf8FromUtf16(const std::u16string& utf16) {
    std::string utf8;
    utf8.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            // The low surrogate is consumed here as well, or the next round would take it for a
            // lone one.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(c, &utf8);
    }
    return utf8;
}

std::wstring WideFromUtf8(const std::string& utf8) {
    const std::u16string utf16 = Utf16FromUtf8(utf8);
    return std::wstring(utf16.begin(), utf16.end());
}

std::string Utf8FromWide(const std::wstring& wide) {
    std::u16string utf16;
    utf16.reserve(wide.size());
    for (const wchar_t unit : wide) {
        utf16 += static_cast<char16_t>(unit);
    }
    return Utf8FromUtf16(utf16);
}
