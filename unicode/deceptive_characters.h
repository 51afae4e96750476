// Characters that make text show otherwise than it reads: a line that looks like one address
// while it holds another. Where text must read as it shows (an addresses file), they are refused.
#pragma once

// U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F and U+061C: they reorder the characters
// around them on the screen (U+202E shows "5.0.0.01" for "10.0.0.5").
bool IsBidirectionalControl(char32_t c);

// A blank other than space and tab: the other white space of Unicode (no-break space, the
// typographic spaces, line and paragraph separators, vertical tab, form feed, carriage return,
// next line) and the zero-width ones (U+200B, U+2060, U+FEFF, U+180E). Each looks like a space or
// like nothing, yet is part of the text.
bool IsBlankOtherThanSpaceOrTab(char32_t c);
