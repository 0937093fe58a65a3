// The rules the drive's page shares with the programs, run in a real browser and held to the
// programs' own: part plans, signing times, the dated folder, sizes, the declared type of text and
// the settings behind them. A rule changed on one side only fails here.
#include "api/multipart.h"
#include "cli/progress_line.h"
#include "drive/common/limits.h"
#include "main/settings.h"
#include "platform/base64.h"
#include "platform/crc32c.h"
#include "platform/hex.h"
#include "platform/md5.h"
#include "tests/drive/drive_fixture.h"
#include "tests/drive/web_driver.h"
#include "upload/address_life.h"
#include "upload/collect.h"
#include "upload/file_info.h"
#include "upload/journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::int64_t MIB = 1024 * 1024;

// Opens the page in a fresh browser for each test. No test here signs in: they load the page's
// modules and call their functions directly.
class PageRulesTest : public DriveTest {
  protected:
    PageRulesTest() : browser_(home_.path() / "browser") {
        // Must come before any script, as './rules.js' is resolved against the address of the open
        // page.
        browser_.navigate(server().publicUrl());
    }

    // Runs `body` with the page's rules module as `rules` and `args` as `args`; returns what it
    // returns.
    json withRules(const std::string& body, const json& args = json::array()) {
        // `args` is wrapped in one more array so that it arrives whole as the first argument
        // instead of being spread over several. The script returns a promise, which WebDriver
        // waits for, so `body` needs its own return to pass a value back.
        return browser_.run(
            "const args = arguments[0];"
            "return import('./rules.js').then((rules) => {" +
                body + "});",
            json::array({args}));
    }

    // Declared before `browser_`, whose directory lies inside it: members are built in this order
    // and destroyed in reverse, so the directory outlives the browser.
    TempDir home_;
    WebDriver browser_;
};

TEST_F(PageRulesTest, SettingsAreTheProgramsOwn) {
    const json page = withRules(
        "return [rules.DROP_PREFIX, rules.LINK_DAYS, rules.PARALLEL, rules.MULTIPART_MIN,"
        "  rules.PART_MIN, rules.PART_PARALLEL, rules.PART_RETRIES, rules.RESIGN_BEFORE_S];");
    // Compared as one array, so the names in the script and the constants here must stay in the
    // same order.
    EXPECT_EQ(page, json({DROP_PREFIX, LINK_DAYS, PARALLEL, MULTIPART_MIN, PART_MIN, PART_PARALLEL,
                          PART_RETRIES, Uploader::RESIGN_BEFORE_SECONDS}));
}

// The program starts a journal entry afresh once the drive's address for it has surely expired.
TEST(AddressLifetimes, TheJournalOutlastsNoneOfTheDrivesAddresses) {
    // A longer figure in the program only delays the fresh start. A shorter one would count an
    // address as expired while it still works. For parts the two must be equal.
    EXPECT_GE(Uploader::FILE_ADDRESS_SECONDS, drive::PUT_ADDRESS_SECONDS);
    EXPECT_EQ(Uploader::PART_ADDRESS_SECONDS, drive::PART_ADDRESS_SECONDS);
}

TEST_F(PageRulesTest, PartPlansMatchTheProgram) {
    // 1000 * PART_MIN divides evenly into parts of the smallest size and one byte more does not,
    // which shows a count rounded the wrong way. The last two sizes do not fit in 32 bits.
    const std::int64_t sizes[] = {0,
                                  1,
                                  MULTIPART_MIN,
                                  30 * MIB,
                                  1000 * PART_MIN,
                                  1000 * PART_MIN + 1,
                                  5'000'000'000,
                                  5'000'000'000'000};
    const json page = withRules(
        "return args.map((size) => { const plan = rules.partPlan(size);"
        "  return [plan.partSize, plan.count]; });",
        sizes);
    // Stops the test on a short answer, because indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(page.size(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const PartPlan plan = planParts(sizes[i]);
        EXPECT_EQ(page[i], json({plan.partSize, plan.partCount})) << sizes[i];
    }
}

TEST_F(PageRulesTest, SigningAgainComesWhenTheProgramsDoes) {
    // {signed at (s), lifetime (s) or none}
    const std::pair<double, std::optional<double>> cases[] = {
        {1'000, 3'600}, {1'000, 86'400}, {1'000, 1'200}, {1'000, 600},
        {1'000, 0},     {1'000, -5},     {1'000, {}},
    };
    json args = json::array();
    // The page counts the signing time in milliseconds but the lifetime in seconds, so 1'000 is
    // sent as 1'000'000 beside 3'600. The optional is tested for presence, not value: a lifetime
    // of 0 is sent as 0 and only a missing one as null, which the script turns into undefined.
    for (const auto& [at, life] : cases) args.push_back({at * 1000, life ? json(*life) : json()});
    // Infinity has no JSON form: it comes back as null.
    const json page = withRules(
        "return args.map(([at, life]) => { const when = rules.resignAt(at, life ?? undefined);"
        "  return Number.isFinite(when) ? when / 1000 : null; });",
        args);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const double expected = Uploader::resignAt(cases[i].first, cases[i].second);
        // An infinite time means that signing again never comes due; it has to be matched with
        // null before the numbers are compared.
        if (std::isinf(expected)) {
            EXPECT_TRUE(page[i].is_null()) << i;
        } else {
            EXPECT_DOUBLE_EQ(page[i].get<double>(), expected) << i;
        }
    }
}

TEST_F(PageRulesTest, DatedFoldersAreNamedAsByTheProgram) {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before `collect` looks at them.
    std::ofstream(home_.path() / "a.txt") << "a";
    std::ofstream(home_.path() / "b.txt") << "b";
    // Midnight, a minute before an hour, a single-digit month and day, and a leap day.
    const double times[] = {1'800'000'000, 1'767'225'540, 1'780'304'460, 1'709'208'000};
    // Date counts milliseconds, hence the factor of 1000. The second time is sixty seconds short
    // of a new year in UTC, so sides that read different time zones could differ even in the year.
    const json page = withRules(
        "return args.map((seconds) => rules.folderName(2, 2, false, new Date(seconds * 1000)));",
        times);
    for (std::size_t i = 0; i < std::size(times); ++i) {
        FakeClock clock;
        // `advance` takes a difference, so the clock's own starting time is subtracted to land on
        // the wanted one.
        clock.advance(times[i] - clock.now());
        const auto collected =
            Uploader::collect({home_.path() / "a.txt", home_.path() / "b.txt"}, clock);
        // The name is optional and is dereferenced below, so a missing one has to end the test
        // here.
        ASSERT_TRUE(collected.folderName);
        EXPECT_EQ(page[i], *collected.folderName) << times[i];
    }
}

TEST_F(PageRulesTest, SizesReadAsInTheCommandLine) {
    // The sizes sit where rounding is delicate. 1280 is exactly 1.25 KiB, a tie that C's printf
    // settles as 1.2 and JavaScript's toFixed as 1.3. 10 * 1024 - 1 rounds up to 10.0 KiB, and
    // 1023 * 1024 + 972 is the last byte count below 1023.95 KiB. The final value is the largest
    // integer up to which JavaScript numbers are all exact.
    const std::int64_t sizes[] = {
        0,           1,         1023,          1024,
        1280,        1536,      10 * 1024 - 1, 1023 * 1024 + 972,
        1024 * 1024, 200 * MIB, 5'000'000'000, (std::int64_t{1} << 53) - 1};
    // `map` also passes the index and the array, so a second parameter added to `sizeText` would
    // receive the index here.
    const json page = withRules("return args.map(rules.sizeText);", sizes);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(page[i], cli::formatBytes(sizes[i])) << sizes[i];
    }
}

TEST_F(PageRulesTest, TextIsDeclaredUtf8AsByTheProgram) {
    // The same type appears with both flags, next to a text type that already names a charset and
    // types that are not text. The expected answers are not written down: the program's function
    // gives them.
    const std::pair<const char*, bool> cases[] = {
        {"text/plain", true},
        {"text/plain", false},
        {"text/csv", true},
        {"text/markdown", true},
        {"image/png", true},
        {"text/plain; charset=iso-8859-1", true},
        {"application/octet-stream", true},
    };
    json args = json::array();
    for (const auto& [type, utf8] : cases) args.push_back({type, utf8});
    const json page =
        withRules("return args.map(([type, utf8]) => rules.declaredType(type, utf8));", args);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(page[i], Uploader::declaredType(cases[i].first, cases[i].second)) << i;
    }
}

// The page's own texts, with no twin in the programs.
TEST_F(PageRulesTest, ProgressReadsSentOfTotalThenRateAndTimeLeft) {
    // A rate shows only once something has been sent and enough time has passed: half a second is
    // too short, one second is enough. 12 MiB in 3 s is 4 MiB/s, and the other 18 MiB need 4.5 s,
    // shown as 5. 199 MiB at 1 MiB/s need 199 s, or 3.3 minutes, shown as 4, so the time left is
    // rounded up.
    const struct {
        std::int64_t sent;
        std::int64_t total;
        double seconds;
        const char* text;
    } cases[] = {
        {0, 30 * MIB, 0, "0 B of 30.0 MiB"},
        {0, 30 * MIB, 5, "0 B of 30.0 MiB"},
        {5 * MIB, 30 * MIB, 0.5, "5.0 MiB of 30.0 MiB"},
        {12 * MIB, 30 * MIB, 3, "12.0 MiB of 30.0 MiB · 4.0 MiB/s · 5 s left"},
        {MIB, 200 * MIB, 1, "1.0 MiB of 200.0 MiB · 1.0 MiB/s · 4 min left"},
        {30 * MIB, 30 * MIB, 2, "30.0 MiB of 30.0 MiB · 15.0 MiB/s · 0 s left"},
    };
    json args = json::array();
    for (const auto& c : cases) args.push_back({c.sent, c.total, c.seconds});
    const json page = withRules(
        "return args.map(([sent, total, s]) => rules.progressText(sent, total, s));", args);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(page[i], cases[i].text) << i;
}

TEST_F(PageRulesTest, AddressesSignedForThePublicOneAreSentToThePagesOrigin) {
    // An address under the public one has that whole prefix, path included, replaced by the page's
    // origin and a slash: /vezo/put/k becomes /put/k. The query is carried over unchanged.
    const struct {
        const char* url;
        const char* address;
        const char* origin;
        const char* reached;
    } cases[] = {
        {"http://127.0.0.1:8/put/k?s=1", "http://127.0.0.1:8/", "http://localhost:8",
         "http://localhost:8/put/k?s=1"},
        {"http://127.0.0.1:8/put/k", "http://127.0.0.1:8/", "http://127.0.0.1:8",
         "http://127.0.0.1:8/put/k"},
        {"https://drive.example/vezo/put/k", "https://drive.example/vezo/", "http://[::1]:8",
         "http://[::1]:8/put/k"},
        // The store's own addresses are another site's, and go there.
        {"https://s3.example/bucket/k", "http://127.0.0.1:8/", "http://localhost:8",
         "https://s3.example/bucket/k"},
    };
    json args = json::array();
    for (const auto& c : cases) args.push_back({c.url, c.address, c.origin});
    const json page = withRules(
        "return args.map(([url, address, origin]) => rules.atPageOrigin(url, address, origin));",
        args);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(page[i], cases[i].reached) << i;
}

// The page's digests against published values (RFC 1321, RFC 3720), and against the programs'
// own on bytes fed in uneven pieces, as a stream of a file hands them over.
TEST_F(PageRulesTest, DigestsAreThePublishedOnesAndTheProgramsOwn) {
    std::string bytes(300'000, '\0');
    std::uint32_t state = 1;
    for (char& byte : bytes) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
    json byteList = json::array();
    // The bytes travel as a list of numbers, since a JSON string has to be valid UTF-8 and these
    // need not be. Reading them as unsigned char keeps each within 0 to 255 where plain char is
    // signed.
    for (unsigned char byte : bytes) byteList.push_back(byte);
    // The pieces grow as 1, 4, 13, 40, 121 and so on, so they keep ending inside MD5's 64-byte
    // blocks and the digest must carry a remainder from one update to the next. `subarray` cuts
    // the last piece at the end of the data. One of the two etags is quoted and the other bare,
    // and both forms must count the same.
    const json page = browser_.run(
        "const [bytes, etags] = arguments;"
        "return import('./digest.js').then(async (d) => {"
        "  const text = (t) => new TextEncoder().encode(t);"
        "  const once = (Kind, b) => { const x = new Kind(); x.update(b); return "
        "d.hex(x.digest()); };"
        "  const data = Uint8Array.from(bytes);"
        "  const md5 = new d.Md5(), crc = new d.Crc32c();"
        "  for (let at = 0, step = 1; at < data.length; at += step, step = step * 3 + 1) {"
        "    md5.update(data.subarray(at, at + step)); crc.update(data.subarray(at, at + step));"
        "  }"
        "  return [once(d.Md5, text('')), once(d.Md5, text('abc')),"
        "          once(d.Md5, text('a'.repeat(1000000))), once(d.Crc32c, text('123456789')),"
        "          once(d.Crc32c, new Uint8Array(32)), d.hex(md5.digest()), d.hex(crc.digest()),"
        "          await d.digestHeader('crc32c', new Blob([data])),"
        "          await d.digestHeader('md5', new Blob([data])), await d.digestHeader('', new "
        "Blob()),"
        "          d.multipartEtag(etags), d.multipartEtag(['x'])];"
        "});",
        json::array({byteList, json::array({"\"" + platform::hex(platform::md5("a")) + "\"",
                                            platform::hex(platform::md5("b"))})}));
    const std::uint32_t crc = platform::crc32c(0, bytes.data(), bytes.size());
    // Entries follow the order of the array the script returns. The plain CRC is decoded from its
    // base64 form, which fixes its byte order whatever the host's is. The braced pairs stay
    // two-element arrays, and the list stays an array, because not every entry is such a pair.
    const json expected = {
        "d41d8cd98f00b204e9800998ecf8427e",
        "900150983cd24fb0d6963f7d28e17f72",
        "7707d6ae4e027c70eea2a935c2296f21",
        "e3069283",
        "8a9136aa",
        platform::hex(platform::md5(bytes)),
        platform::hex(*platform::fromBase64(platform::crc32cBase64(crc))),
        {"x-amz-checksum-crc32c", platform::crc32cBase64(crc)},
        {"Content-MD5", platform::base64(platform::md5(bytes))},
        nullptr,
        *platform::multipartEtag(
            {platform::hex(platform::md5("a")), platform::hex(platform::md5("b"))}),
        nullptr,
    };
    // A rejected script or a missing entry shows here first, with the whole answer printed, before
    // the entries are compared by index.
    ASSERT_EQ(page.size(), expected.size()) << page.dump();
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(page[i], expected[i]) << i;
}

}  // namespace
