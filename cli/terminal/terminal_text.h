// Text as a terminal shows it: made safe when it comes from outside the program, measured and
// cut in the columns it takes, never in bytes.
#pragma once

#include <cstddef>
#include <string>

// text with every character that a terminal would obey instead of showing replaced by a visible
// escape: C0 controls, DEL and bytes that are not UTF-8 as "\x1b", C1 controls, the line and
// paragraph separators and the bidirectional overrides as "\u009b". Valid UTF-8 text otherwise
// stays as it is, but for a backslash that begins "\x", "\u" or "\\", which is doubled, so
// that an escape never reads like text the device sent. For whatever a device or a file wrote
// (an ERROR's message, an address) before it reaches the terminal; the report keeps the exact
// text.
std::string VisibleText(const std::string& text);

// The columns that text takes on a terminal: most characters take one, East Asian wide ones two,
// combining marks none. Meant for text that VisibleText has passed.
size_t TextColumns(const std::string& text);

// text cut to at most columns columns, at a character's boundary (a combining mark stays with
// the character it follows).
std::string CutToColumns(const std::string& text, size_t columns);

// text followed by blanks up to columns; longer text is left whole.
std::string PadToColumns(std::string text, size_t columns);

// A line cut to what a terminal of that many columns shows on one line: a terminal moves to the
// next line when its last column is written, so that one stays free.
std::string FitToWidth(const std::string& line, int columns);
