#include "cli/progress_line.h"

#include "platform/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cli {

std::string formatBytes(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Promote before rounding would print "1024.0".
    while (value >= 1023.95 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string formatDuration(double seconds) {
    const auto whole = static_cast<std::int64_t>(std::ceil(std::max(seconds, 0.0)));
    char text[32];
    if (whole < 60) {
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(whole));
    } else if (whole < 3600) {
        std::snprintf(text, sizeof text, "%lldm %02llds", static_cast<long long>(whole / 60),
                      static_cast<long long>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%lldh %02lldm", static_cast<long long>(whole / 3600),
                      static_cast<long long>(whole % 3600 / 60));
    }
    return text;
}

std::string progressLine(const ProgressSnapshot& s) {
    // Built by appending: GCC 12 at -O3 warns wrongly (-Wrestrict) about the same text made
    // with "+" (https://gcc.gnu.org/bugzilla/show_bug.cgi?id=105329).
    // Whole percents, never 100 before the last byte (or, with no bytes at all, the last file).
    std::int64_t percent = 100;
    if (s.bytesTotal > 0 && s.bytesSent < s.bytesTotal) {
        percent = s.bytesSent * 100 / s.bytesTotal;
    } else if (s.bytesTotal <= 0 && s.filesTotal > 0 && s.filesDone < s.filesTotal) {
        percent = s.filesDone * 100 / s.filesTotal;
    }
    std::string figure = std::to_string(std::clamp<std::int64_t>(percent, 0, 100)) + "%";
    // Right-aligned, so the line does not shift as the figure grows.
    std::string line(5 - figure.size(), ' ');
    line.append(figure)
        .append("  ")
        .append(std::to_string(s.filesDone))
        .append("/")
        .append(std::to_string(s.filesTotal))
        .append(s.filesTotal == 1 ? " file  " : " files  ")
        .append(formatBytes(s.bytesSent))
        .append(" of ")
        .append(formatBytes(s.bytesTotal));
    if (s.rate && std::isfinite(*s.rate) && *s.rate > 0) {
        line.append("  ").append(formatBytes(static_cast<std::int64_t>(*s.rate))).append("/s");
        const auto left =
            static_cast<double>(std::max<std::int64_t>(s.bytesTotal - s.bytesSent, 0));
        const double seconds = left / *s.rate;
        // Beyond a day the estimate says nothing useful.
        if (seconds < 86400) line.append("  ").append(formatDuration(seconds)).append(" left");
    }
    return line;
}

std::string fitToWidth(const std::string& line, std::size_t columns) {
    // The last column stays free: some terminals wrap as soon as it is written.
    if (columns == 0 || line.size() < columns) return line;
    return std::string(platform::utf8Prefix(line, columns - 1));
}

void RateMeter::add(double time, std::int64_t bytesSent) {
    samples_.push_back({time, bytesSent});
    // Keep one sample at or before the window's start so the window is always fully spanned.
    while (samples_.size() > 2 && samples_[1].time <= time - window_) samples_.pop_front();
}

std::optional<double> RateMeter::rate() const {
    if (samples_.size() < 2) return std::nullopt;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const double span = last.time - first.time;
    if (span < minimumSpan_) return std::nullopt;
    return static_cast<double>(last.bytes - first.bytes) / span;
}

}  // namespace cli
