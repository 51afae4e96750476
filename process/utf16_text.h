// Text between UTF-8, the program's own encoding on every platform, and UTF-16, what Windows
// speaks in its wide-character calls (command line, file names, process creation).
#pragma once

#include <string>

// utf8 as UTF-16; a byte that does not belong to a valid UTF-8 sequence becomes U+FFFD, as
// Windows' own conversion makes it.
std::u16string Utf16FromUtf8(const std::string& utf8);

// utf16 as UTF-8; a surrogate without its partner becomes U+FFFD.
std::string Utf8FromUtf16(const std::u16string& utf16);

// The same for the wide-character strings of Windows' calls, whose units are UTF-16 there.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);
