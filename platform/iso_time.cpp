/*
 * Formats a Unix time in UTC through gmtime_r() and strftime().
 */
#include "platform/iso_time.h"

#include <cmath>
#include <ctime>

namespace platform {

std::string isoTime(double unixSeconds, IsoFormat format) {
    // A plain cast would round towards zero; floor takes -0.5 to -1, the second before the epoch.
    const auto seconds = static_cast<std::time_t>(std::floor(unixSeconds));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    const char* pattern = format == IsoFormat::Basic ? "%Y%m%dT%H%M%SZ" : "%Y-%m-%dT%H:%M:%SZ";
    const std::size_t length = std::strftime(text, sizeof text, pattern, &utc);
    return std::string(text, length);
}

}  // namespace platform
