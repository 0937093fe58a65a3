#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(ProgressLine, BytesUseBinaryUnitsWithOneDecimal) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1024 * 1024 - 1, "1.0 MiB"},  // would round to "1024.0 KiB"
        {12 * 1024 * 1024 + 512 * 1024, "12.5 MiB"},
        {25'165'824, "24.0 MiB"},
        {3'435'973'837, "3.2 GiB"},
        {std::numeric_limits<std::int64_t>::max(), "8.0 EiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(cli::formatBytes(bytes), text) << bytes;
}

TEST(ProgressLine, DurationsRoundUpToTheSecond) {
    const std::pair<double, std::string> cases[] = {
        {0, "0s"},         {0.2, "1s"},      {59, "59s"},      {59.5, "1m 00s"}, {65, "1m 05s"},
        {3599, "59m 59s"}, {3600, "1h 00m"}, {7620, "2h 07m"}, {-3, "0s"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(cli::formatDuration(seconds), text) << seconds;
    }
}

TEST(ProgressLine, LineShowsFilesBytesRateAndTimeLeft) {
    constexpr std::int64_t MiB = 1024 * 1024;
    const std::pair<cli::ProgressSnapshot, std::string> cases[] = {
        {{0, 3, 0, 0, std::nullopt}, "   0%  0/3 files  0 B of 0 B"},
        {{0, 1, 0, 5 * MiB, std::nullopt}, "   0%  0/1 file  0 B of 5.0 MiB"},
        {{3, 10, 12 * MiB + MiB / 2, 40 * MiB, 4.0 * MiB},
         "  31%  3/10 files  12.5 MiB of 40.0 MiB  4.0 MiB/s  7s left"},
        // A rate of zero, or one that is not a number, says nothing about the time left.
        {{1, 2, MiB, 2 * MiB, 0.0}, "  50%  1/2 files  1.0 MiB of 2.0 MiB"},
        {{1, 2, MiB, 2 * MiB, std::nan("")}, "  50%  1/2 files  1.0 MiB of 2.0 MiB"},
        // More sent than counted at the start (a file grew): nothing is left, not a negative.
        {{2, 2, 3 * MiB, 2 * MiB, 1.0 * MiB},
         " 100%  2/2 files  3.0 MiB of 2.0 MiB  1.0 MiB/s  0s left"},
        // Beyond a day the estimate is dropped, the rate stays.
        // Never 100% before the last byte; without bytes, the files count.
        {{0, 1, 2 * MiB - 1, 2 * MiB, std::nullopt}, "  99%  0/1 file  2.0 MiB of 2.0 MiB"},
        {{1, 3, 0, 0, std::nullopt}, "  33%  1/3 files  0 B of 0 B"},
        {{3, 3, 0, 0, std::nullopt}, " 100%  3/3 files  0 B of 0 B"},
        {{0, 1, 0, 1024 * MiB, 1024.0}, "   0%  0/1 file  0 B of 1.0 GiB  1.0 KiB/s"},
    };
    for (const auto& [snapshot, text] : cases) EXPECT_EQ(cli::progressLine(snapshot), text);
}

TEST(ProgressLine, LinesAreCutToTheTerminalWithoutSplittingCharacters) {
    EXPECT_EQ(cli::fitToWidth("abcdef", 0), "abcdef");
    EXPECT_EQ(cli::fitToWidth("abcdef", 7), "abcdef");
    EXPECT_EQ(cli::fitToWidth("abcdef", 6), "abcde");
    EXPECT_EQ(cli::fitToWidth("abcdef", 3), "ab");
    EXPECT_EQ(cli::fitToWidth("a✓bc", 3), "a");  // "✓" is three bytes
    EXPECT_EQ(cli::fitToWidth("a✓bc", 5), "a✓");
}

TEST(ProgressLine, RateIsMeasuredOverTheRecentWindow) {
    cli::RateMeter meter(5.0, 1.0);
    EXPECT_EQ(meter.rate(), std::nullopt);
    meter.add(100.0, 0);
    meter.add(100.5, 500);
    EXPECT_EQ(meter.rate(), std::nullopt);  // less than a second of samples
    meter.add(101.0, 1000);
    EXPECT_DOUBLE_EQ(*meter.rate(), 1000.0);
    // A burst long ago leaves the window: only the last five seconds count.
    for (int t = 2; t <= 10; ++t) meter.add(100.0 + t, 1000 + (t - 1) * 100);
    EXPECT_DOUBLE_EQ(*meter.rate(), 100.0);
}

}  // namespace
