#include "terminal_text.h"

#include <cstdint>
#include <cstdio>

#include "utf8_character.h"

namespace {

struct Range {
    uint32_t first;
    uint32_t last;
};

// Characters that take no column of their own: combining marks, the zero-width ones and the
// variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and the pictographs that terminals draw two
// columns wide.
constexpr Range kDoubleWidth[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Characters beyond ASCII that a terminal acts on instead of showing: the C1 controls (0x9B is
// a second way to start an escape sequence), the line and paragraph separators, and the
// bidirectional embeddings, overrides and isolates, which make a line read in another order
// than it was written.
constexpr Range kActedOn[] = {
    {0x0080, 0x009F},
    {0x2028, 0x202E},
    {0x2066, 0x2069},
};

template <size_t N>
bool InRanges(uint32_t c, const Range (&ranges)[N]) {
    for (const Range& r : ranges) {
        if (c >= r.first && c <= r.last) {
            return true;
        }
    }
    return false;
}

size_t Columns(uint32_t c) {
    if (InRanges(c, kZeroWidth)) {
        return 0;
    }
    return InRanges(c, kDoubleWidth) ? 2 : 1;
}

std::string Escape(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Whether the character at text[at] is shown as an escape of ours ("\x1b", "\u202e") rather
// than as itself.
bool ShownAsEscape(const std::string& text, size_t at) {
    const Utf8Character c = Utf8CharacterAt(text.data(), text.size(), at);
    return c.length == 0 || c.value < 0x20 || c.value == 0x7F || InRanges(c.value, kActedOn);
}

}  // namespace

std::string VisibleText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Utf8Character c = Utf8CharacterAt(text.data(), text.size(), at);
        if (c.length == 0) {
            shown += Escape("\\x%02x", static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (c.value == '\\' && at + 1 < text.size() &&
            (text[at + 1] == 'x' || text[at + 1] == 'u' || text[at + 1] == '\\' ||
             ShownAsEscape(text, at + 1))) {
            // Doubled where it would begin an escape of ours, or stand before one, so that a
            // device's literal "\x1b" reads "\\x1b", never as an escaped ESC, and a backslash
            // before an ESC reads "\\\x1b", never as that literal text; elsewhere (a Windows
            // path) it stays one.
            shown += "\\\\";
        } else if (c.value < 0x20 || c.value == 0x7F) {
            shown += Escape("\\x%02x", c.value);
        } else if (InRanges(c.value, kActedOn)) {
            shown += Escape("\\u%04x", c.value);
        } else {
            shown.append(text, at, c.length);
        }
        at += c.length;
    }
    return shown;
}

size_t TextColumns(const std::string& text) {
    size_t columns = 0;
    for (size_t at = 0; at < text.size();) {
        const Utf8Character c = Utf8CharacterAt(text.data(), text.size(), at);
        columns += c.length == 0 ? 1 : Columns(c.value);
        at += c.length == 0 ? 1 : c.length;
    }
    return columns;
}

std::string CutToColumns(const std::string& text, size_t columns) {
    size_t used = 0;
    size_t at = 0;
    while (at < text.size()) {
        const Utf8Character c = Utf8CharacterAt(text.data(), text.size(), at);
        const size_t width = c.length == 0 ? 1 : Columns(c.value);
        if (used + width > columns) {
            break;
        }
        used += width;
        at += c.length == 0 ? 1 : c.length;
    }
    return text.substr(0, at);
}

std::string PadToColumns(std::string text, size_t columns) {
    const size_t used = TextColumns(text);
    if (used < columns) {
        text.append(columns - used, ' ');
    }
    return text;
}

std::string FitToWidth(const std::string& line, int columns) {
    return CutToColumns(line, columns > 1 ? static_cast<size_t>(columns - 1) : 1);
}
