#pragma once

#include <string>

// One share link.
struct Recent {
    // The drive's object key of the uploaded file.
    std::string name;
    // The share link, as the drive returned it.
    std::string url;
    // When the record was made: seconds since 2001-01-01 00:00:00 UTC.
    double when = 0;

    bool operator==(const Recent&) const = default;
};

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double REFERENCE_DATE_OFFSET = 978307200;
