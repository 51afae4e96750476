/*
 * Classifies single code points by fixed values and ranges, keeping no state. The two tests
 * overlap in no code point, so a caller that wants both kinds refused must ask both.
 */
#include "deceptive_characters.h"

bool IsBidirectionalControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

bool IsBlankOtherThanSpaceOrTab(char32_t c) {
    switch (c) {
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x180E:
        case 0x200B:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x2060:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}
