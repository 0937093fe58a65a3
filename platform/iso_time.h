#pragma once

#include <string>

namespace platform {

// ISO 8601's two forms: extended, "2024-01-08T00:00:00Z", as people and JSON read it; basic,
// "20240108T000000Z", as an S3 request signature wants it.
enum class IsoFormat { Extended, Basic };

// A Unix time as ISO 8601 in UTC, to the second (a fraction is dropped, earlier in time).
std::string isoTime(double unixSeconds, IsoFormat format = IsoFormat::Extended);

}  // namespace platform
