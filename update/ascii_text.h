// Letter case in ASCII text: model names, command headings, host names typed by the operator.
#pragma once

#include <string>

// c in lower case when it is an ASCII capital letter; every other byte, UTF-8 ones included, as
// it is, so that folding never changes which non-ASCII text two strings hold.
char AsciiLower(char c);

// True when a equals b ignoring the letter case of ASCII letters.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b);

// True when text begins with prefix, ignoring the letter case of ASCII letters.
bool StartsWithIgnoringAsciiCase(const std::string& text, const std::string& prefix);
