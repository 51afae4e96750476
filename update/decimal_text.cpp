#include "decimal_text.h"

#include "ascii_text.h"

bool ParseDecimalDigits(const std::string& text, int64_t max, int64_t* value) {
    // The reader would also take leading blanks and a sign.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    const decimal_prefix number = read_decimal_prefix(text.data(), text.size());
    // The reader saturates at 2^63 - 1, which no max may reach.
    if (number.end != text.size() || number.value > max) {
        return false;
    }
    *value = number.value;
    return true;
}
