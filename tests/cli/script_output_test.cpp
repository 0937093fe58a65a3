// What `vezo` reads from and writes for scripts: path lists, JSON and the choice of links to
// renew.

#include "cli/arriving_links.h"
#include "cli/json_output.h"
#include "cli/path_list.h"
#include "cli/progress_line.h"
#include "cli/renew_plan.h"
#include "recents/recents_store.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>

using Strings = std::vector<std::string>;

namespace {

// Blank entries are dropped in both modes, while spaces, quotes and a leading dash stay part of
// the path, so "-x" comes back as a path and not as an option.
TEST(PathList, SplitsOnLinesOrNulsAndKeepsEverythingElse) {
    using namespace std::string_literals;
    EXPECT_EQ(cli::splitPathList("a b\n\n\"q\".txt\n-x\n", false),
              (Strings{"a b", "\"q\".txt", "-x"}));
    EXPECT_EQ(cli::splitPathList("no end", false), Strings{"no end"});
    // The s suffix keeps the embedded NULs; a plain literal would end at the first one and lose
    // "-two". With NUL as the separator, the newline belongs to the first path, and the empty
    // entry between the last two NULs is dropped.
    EXPECT_EQ(cli::splitPathList("line\none\0-two\0\0"s, true), (Strings{"line\none", "-two"}));
    EXPECT_EQ(cli::splitPathList("", true), Strings{});
}

TEST(ArrivingLinks, PutsOutEveryLinkInItsOrderAsLinesOrJson) {
    // Links sharing their start, one sharing nothing, an empty one, one that shares all of the
    // one before and more, and ends longer than a byte's count, in batches.
    const std::string longEnd(300, 'x');
    // The fifth URL follows an empty one, so it shares nothing with its neighbour. The sixth is
    // just the first 16 characters of the 317-character fifth, so it adds no ending of its own.
    std::vector<Recent> links = {
        {"Vezo/a.txt", "http://d/links/1", 725760000},
        {"Vezo/b.txt", "http://d/links/12", 725760000},
        {"Vezo/c.txt", "https://other/", 725760000},
        {"Vezo/d.txt", "", 725760000},
        {"Vezo/e.txt", "http://d/links/12" + longEnd, 725760000},
        {"Vezo/f.txt", "http://d/links/1", 725760000},
    };
    for (int i = 0; i < 40; ++i) {
        links.push_back({"Vezo/n" + std::to_string(i), "http://d/l/" + std::to_string(i), 1});
    }
    // Each batching has to add up to all 46 links, 6 written out plus 40 from the loop: 1 + 2 + 3
    // + 40. If the list above changes, the second batching must change too.
    const std::vector<std::vector<std::size_t>> batchings = {{links.size()}, {1, 2, 3, 40}};
    for (const bool json : {false, true}) {
        for (const auto& sizes : batchings) {
            SCOPED_TRACE(std::to_string(json) + " in " + std::to_string(sizes.size()));
            cli::ArrivingLinks arriving(json);
            std::size_t at = 0;
            for (std::size_t size : sizes) {
                arriving.add({links.begin() + static_cast<std::ptrdiff_t>(at),
                              links.begin() + static_cast<std::ptrdiff_t>(at + size)});
                at += size;
            }
            std::ostringstream out;
            arriving.write(out);
            std::string expected;
            for (const Recent& link : links) expected += link.url + "\n";
            // JSON put together from batches must equal, byte for byte, what linksJson makes of
            // the whole list at once.
            EXPECT_EQ(out.str(), json ? cli::linksJson(links) : expected);
            EXPECT_EQ(arriving.count(), links.size());
            // The list must hold at least RECENTS_KEEP links, or this range would run past its
            // end.
            EXPECT_EQ(arriving.first(),
                      std::vector<Recent>(links.begin(), links.begin() + RECENTS_KEEP));
        }
    }
    std::ostringstream none;
    // With no links added, the JSON is still an empty array, so a script can parse it.
    cli::ArrivingLinks(true).write(none);
    EXPECT_EQ(none.str(), "[]\n");
}

TEST(JsonOutput, LinksAndStatusReadBackAsJson) {
    // Made 2024-01-01 00:00:00 UTC, so it ends 2024-01-08.
    const std::vector<Recent> links = {{"Vezo/a.txt", "http://d/l/1", 725760000},
                                       {"Vezo/\xff.txt", "http://d/l/2", 725760000 + 86400}};
    auto parsed = nlohmann::json::parse(cli::linksJson(links));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0], (nlohmann::json{{"name", "Vezo/a.txt"},
                                         {"url", "http://d/l/1"},
                                         {"expires", "2024-01-08T00:00:00Z"}}));
    // JSON text must be UTF-8, so the stray byte 0xFF in the name comes out as the replacement
    // character U+FFFD.
    EXPECT_EQ(parsed[1]["name"], "Vezo/\uFFFD.txt");

    // Passing a time adds the "expired" field. At exactly 7 days after its making the first link
    // already counts as expired, while the second, made 86400 seconds later, has a day left.
    parsed = nlohmann::json::parse(cli::linksJson(links, 1704067200 + 7 * 86400));
    EXPECT_EQ(parsed[0]["expired"], true);
    EXPECT_EQ(parsed[1]["expired"], false);

    // Being signed out still means the drive answered, so "reachable" is true; an unreachable
    // drive reports both fields as false.
    EXPECT_EQ(nlohmann::json::parse(cli::statusJson({"http://d/", AddressSource::environment},
                                                    cli::DriveState::SignedOut)),
              (nlohmann::json{{"drive", "http://d/"},
                              {"source", "environment"},
                              {"reachable", true},
                              {"signedIn", false}}));
    EXPECT_EQ(nlohmann::json::parse(cli::statusJson({"http://d/", AddressSource::builtIn},
                                                    cli::DriveState::Unreachable)),
              (nlohmann::json{{"drive", "http://d/"},
                              {"source", "built-in"},
                              {"reachable", false},
                              {"signedIn", false}}));
}

TEST(RenewPlan, ExpiredLinksOrTheNamedOnes) {
    const double day = 86400;
    // Made at 0, 6 and 8 days before `now`: only the oldest has expired.
    const double now = 725760000 + REFERENCE_DATE_OFFSET + 8 * day;
    const std::vector<Recent> recents = {{"new", "u1", 725760000 + 8 * day},
                                         {"mid", "u2", 725760000 + 2 * day},
                                         {"old", "u3", 725760000},
                                         {"new", "u4", 725760000}};
    // With no names given, expiry alone decides. The plan holds indexes into the recents, so 2 and
    // 3 are "old" and the second "new", both made 8 days before now.
    auto plan = cli::planRenewal(recents, {}, now);
    EXPECT_EQ(plan.records, (std::vector<std::size_t>{2, 3}));
    EXPECT_TRUE(plan.unknown.empty());

    // Named links are chosen even though they have not expired. Records follow the order of the
    // recents, and "gone", asked for twice, is reported once.
    plan = cli::planRenewal(recents, {"new", "gone", "mid", "gone"}, now);
    // One request per name: the fresh link goes to every record of it.
    EXPECT_EQ(plan.records, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(plan.unknown, Strings{"gone"});
}

TEST(HighWaterMark, ACountReportedLateNeverLowersIt) {
    cli::HighWaterMark done;
    // The mark goes 1, 3, 3, 4, 4: the late 2 and the last 3 change nothing.
    for (std::int64_t reported : {1, 3, 2, 4, 3}) done.raise(reported);
    EXPECT_EQ(done.load(), 4);
}

}  // namespace
