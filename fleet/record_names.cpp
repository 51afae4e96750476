#include "record_names.h"

#include <tuple>

#include "ascii_text.h"
#include "run_report.h"

namespace {

constexpr const char kExtension[] = ".json";
constexpr size_t kExtensionLength = sizeof kExtension - 1;
// More digits than this are not a number of ours: such a name sorts by its text.
constexpr size_t kLongestNumber = 9;

struct RunPlace {
    std::string stamp;
    unsigned long number = 0;
};

RunPlace PlaceOf(const std::string& name) {
    RunPlace place;
    place.stamp = IsRecordName(name) ? name.substr(0, name.size() - kExtensionLength) : name;
    const size_t dash = place.stamp.rfind('-');
    if (dash == std::string::npos) {
        return place;
    }
    const std::string digits = place.stamp.substr(dash + 1);
    if (digits.empty() || digits.size() > kLongestNumber ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return place;
    }
    place.number = std::stoul(digits);
    place.stamp.erase(dash);
    return place;
}

}  // namespace

std::string RecordStamp(std::chrono::system_clock::time_point instant) {
    // "2026-12-15T10:53:48.123Z" less its separators and fraction.
    const std::string iso = IsoUtc(instant);
    std::string stamp;
    for (char c : iso.substr(0, iso.find('.'))) {
        if (c != '-' && c != ':') {
            stamp += c;
        }
    }
    return stamp + "Z";
}

std::string RecordName(const std::string& stamp, unsigned number) {
    return number == 0 ? stamp + kExtension : stamp + "-" + std::to_string(number) + kExtension;
}

bool IsRecordName(const std::string& name) {
    return name.size() > kExtensionLength &&
           ascii_equals_ignoring_case(name.data() + name.size() - kExtensionLength,
                                      kExtensionLength, kExtension);
}

bool RecordRunsBefore(const std::string& a, const std::string& b) {
    const RunPlace first = PlaceOf(a);
    const RunPlace second = PlaceOf(b);
    // The whole name last, so that two names of one place ("x-01", "x-1") keep one order.
    return std::tie(first.stamp, first.number, a) < std::tie(second.stamp, second.number, b);
}
