/*
 * Peels pasted text one layer at a time and stops as soon as the result names something on disk.
 */
#include "pasted_text.h"

#include <filesystem>
#include <system_error>

namespace {

const char kBlanks[] = " \t\r\n\f\v";

bool NamesSomething(const std::string& path) {
    std::error_code ignored;
    // With the error_code overload a failed lookup counts as not existing instead of throwing.
    return std::filesystem::exists(std::filesystem::u8path(path), ignored);
}

bool IsQuoted(const std::string& text) {
    // The size test keeps a lone quote from serving as both ends.
    return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

}  // namespace

std::string TrimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return std::string();
    }
    // For " ab " first is 1 and the last is 2, so 2 characters stay.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string UsableFirmwarePath(const std::string& text) {
    if (text.empty() || NamesSomething(text)) {
        return text;
    }
    std::string candidate = TrimBlanks(text);
    if (!IsQuoted(candidate) || NamesSomething(candidate)) {
        return candidate;
    }
    candidate = candidate.substr(1, candidate.size() - 2);
    if (NamesSomething(candidate)) {
        return candidate;
    }
    return TrimBlanks(candidate);
}
