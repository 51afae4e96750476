/*
 * Converts text between UTF-8 and UTF-16 in both directions. Reading UTF-8 goes through one loop,
 * which decodes a character at a time and hands its UTF-16 units to a callback; the callback
 * stores them and can stop the loop. Writing UTF-8 joins surrogate pairs first, then encodes each
 * code point. The wide strings carry one UTF-16 unit in each wchar_t, even where wchar_t is wider.
 */
#include "utf16_text.h"

#include <cstring>
#include <utility>

#include "utf8_character.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Nothing here checks c: the caller must have replaced lone surrogates already. U+20AC takes three
// bytes, E2 82 AC.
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

// Hands c to put as one or two UTF-16 units; false as soon as put refuses one.
template <typename Put>
bool PutUtf16(char32_t c, Put put) {
    if (c < 0x10000) {
        return put(static_cast<char16_t>(c));
    }
    // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give
    // DE00.
    c -= 0x10000;
    return put(static_cast<char16_t>(0xD800 + (c >> 10))) &&
           put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

// Every UTF-16 unit of the size bytes at text, handed to put. Leniently, an invalid byte is
// U+FFFD; strictly, it ends the reading with false. False too as soon as put refuses a unit.
template <typename Put>
bool ReadUtf8(const char* text, size_t size, bool strict, Put put) {
    for (size_t at = 0; at < size;) {
        const Utf8Character c = Utf8CharacterAt(text, size, at);
        if (c.length == 0 && strict) {
            return false;
        }
        // One replacement a byte that starts no character.
        if (!PutUtf16(c.length == 0 ? kReplacement : c.value, put)) {
            return false;
        }
        // A step of one byte past an invalid one keeps the loop moving and still reads what
        // follows: E2 41 gives U+FFFD, then A.
        at += c.length == 0 ? 1 : c.length;
    }
    return true;
}

}  // namespace

std::u16string Utf16FromUtf8(const std::string& utf8) {
    std::u16string utf16;
    // Enough for any input: no character yields more units than it has bytes, and an invalid byte
    // yields one.
    utf16.reserve(utf8.size());
    ReadUtf8(utf8.data(), utf8.size(), false, [&](char16_t unit) {
        utf16 += unit;
        return true;
    });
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
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(c, &utf8);
    }
    return utf8;
}

std::wstring WideFromUtf8(const std::string& utf8) {
    std::wstring wide;
    wide.reserve(utf8.size());
    ReadUtf8(utf8.data(), utf8.size(), false, [&](char16_t unit) {
        wide += static_cast<wchar_t>(unit);
        return true;
    });
    return wide;
}

std::string Utf8FromWide(const std::wstring& wide) {
    std::u16string utf16;
    utf16.reserve(wide.size());
    for (const wchar_t unit : wide) {
        utf16 += static_cast<char16_t>(unit);
    }
    return Utf8FromUtf16(utf16);
}

bool WideFromValidUtf8(const char* utf8, std::wstring* wide) {
    const size_t size = std::strlen(utf8);
    // Collected aside, because units before an invalid byte are already stored when the reading
    // fails.
    std::wstring read;
    read.reserve(size);
    if (!ReadUtf8(utf8, size, true, [&](char16_t unit) {
            read += static_cast<wchar_t>(unit);
            return true;
        })) {
        return false;
    }
    *wide = std::move(read);
    return true;
}

bool WideFromValidUtf8(const char* utf8, wchar_t* out, size_t capacity) {
    size_t used = 0;
    // One unit stays free for the terminating zero.
    const bool read = capacity > 0 && ReadUtf8(utf8, std::strlen(utf8), true, [&](char16_t unit) {
                          if (used + 1 >= capacity) {
                              return false;
                          }
                          out[used++] = static_cast<wchar_t>(unit);
                          return true;
                      });
    // After a failure out may hold the first units with no terminating zero, so it must not be
    // read as a string.
    if (!read) {
        return false;
    }
    out[used] = L'\0';
    return true;
}
