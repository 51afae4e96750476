// Text between UTF-8, the program's own encoding on every platform, and UTF-16, what Windows
// speaks in its wide-character calls (command line, file names, process creation).
//
// Two readings of UTF-8. Text shown or passed on (a command line, a program's path found by the
// system) is read leniently: a byte outside a valid sequence becomes U+FFFD, as Windows' own
// conversion makes it. A file name is read strictly: a name that is not valid UTF-8 names no
// file, and opening a lookalike with U+FFFD in it would be the wrong file.
#pragma once

#include <cstddef>
#include <string>

// utf8 as UTF-16; a byte that does not belong to a valid UTF-8 sequence (overlong forms and
// surrogates included) becomes U+FFFD.
std::u16string Utf16FromUtf8(const std::string& utf8);

// utf16 as UTF-8; a surrogate without its partner becomes U+FFFD.
std::string Utf8FromUtf16(const std::u16string& utf16);

// The same for the wide-character strings of Windows' calls, whose units are UTF-16 there.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);

// The strict reading of the zero-terminated utf8: false, with *wide untouched, when it holds a
// byte outside a valid sequence.
bool WideFromValidUtf8(const char* utf8, std::wstring* wide);

// The strict reading into out, zero-terminated, using no heap (for a thread that may not take
// the heap's lock); false when utf8 is not valid or does not fit in capacity units.
bool WideFromValidUtf8(const char* utf8, wchar_t* out, size_t capacity);
