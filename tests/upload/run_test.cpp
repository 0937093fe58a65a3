/*
 * Runs whole uploads against a drive that lives in the test process and checks both what the
 * caller gets and which requests arrived. A run signs small files in batches and puts them
 * directly, sends large ones in parts, and asks for links once the files are stored. The fixture
 * ties together the drive, a session, a clock that records waits and a transfer control; tests
 * script single answers or hold requests to steer the order of events. Progress, bytes sent and
 * the drive's log are then compared with exact values.
 */
#include "upload/run.h"

#include "api/api_error.h"
#include "api/request.h"
#include "api/session.h"
#include "api/transfer_control.h"
#include "main/settings.h"
#include "tests/support/recording_clock.h"
#include "tests/support/refusing_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/upload_drive.h"
#include "upload/address_life.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

// Every progress call, from whichever thread made it.
class ProgressLog {
  public:
    // The returned function keeps a pointer to this log, so the log must outlive the run. `also`
    // lets a test act at a chosen point, such as after the first file.
    Uploader::Progress callback(std::function<void(std::int64_t)> also = {}) {
        return [this, also](std::int64_t done, std::int64_t total) {
            {
                // The lock is released before `also` runs, so that function may take its time or
                // set off further progress calls without blocking on this mutex.
                std::lock_guard lock(mutex_);
                calls_.emplace_back(done, total);
            }
            if (also) also(done);
        };
    }
    // The done counts in any order, each with the total it came with.
    std::vector<std::pair<std::int64_t, std::int64_t>> sorted() const {
        std::lock_guard lock(mutex_);
        // Sorts a copy, so calls_ keeps the order in which the calls arrived.
        auto calls = calls_;
        std::sort(calls.begin(), calls.end());
        return calls;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, std::int64_t>> calls_;
};

// For a total of 3 this gives (1, 3), (2, 3), (3, 3). Equality with the sorted log shows that no
// count was skipped or reported twice and that the total stayed the same.
std::vector<std::pair<std::int64_t, std::int64_t>> eachOnce(std::int64_t total) {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    for (std::int64_t done = 1; done <= total; ++done) calls.emplace_back(done, total);
    return calls;
}

constexpr const char* PREFIX = "Vezo/2024-05-01 14.03/";
constexpr std::int64_t LARGE = 1024;  // the lowered multipart threshold of most tests
constexpr std::int64_t MiB = 1024 * 1024;

// The members work as one setup: the session talks to the drive through the settings fixed here,
// and options() passes the clock and control that the tests read afterwards.
class RunTest : public testing::Test {
  protected:
    // The members are built in the order they are declared, so the drive is up and the session in
    // scope before the settings are pointed at the drive's address.
    explicit RunTest(TestDrive::Options options = {})
        : drive(std::move(options)), session(sessionOptions()), scope(session) {
        fixSettings(drive.base().c_str());
    }

    // Called while the session is being built, which works because `dir` is declared, and so
    // built, before it.
    API::SessionOptions sessionOptions() const {
        API::SessionOptions options;
        options.cookieJar = dir.path() / "private" / "cookies.txt";
        options.stallSeconds = 20;
        return options;
    }

    // Small thresholds so that multipart files stay small: 1 KiB files and up go multipart, in
    // parts of 1 MiB (the plan's parts come in whole MiB).
    Uploader::RunOptions options() {
        // Hands out pointers to the fixture's clock and control, so every run of a test shares
        // them and the bytes sent add up from run to run.
        Uploader::RunOptions options;
        options.multipartMin = LARGE;
        options.multipart.partMin = MiB;
        options.multipart.clock = &clock;
        options.multipart.control = &control;
        return options;
    }

    // Each file gets a numbered folder of its own, so a test can make two files with the same
    // relPath without one overwriting the other.
    Item file(const std::string& relPath, const std::string& content) {
        const auto path = dir.path() / "files" / std::to_string(files++) / relPath;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return {path, relPath};
    }
    // A file of `size` bytes whose content differs from byte to byte.
    Item sized(const std::string& relPath, std::int64_t size) {
        std::string content(static_cast<std::size_t>(size), '\0');
        // The pattern repeats every 251 bytes, and 251 does not divide 1 MiB, so parts do not
        // start alike: the first begins with 0, while byte 1048576 is 1048576 * 7 % 251 = 39.
        // Swapped parts would show in the content.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 7 % 251);
        return file(relPath, content);
    }

    // Uses the fixture's own progress log, which is not cleared between runs; a test with several
    // runs sees the calls of all of them.
    std::vector<Recent> run(const std::vector<Item>& items) {
        return Uploader::run(items, PREFIX, progress.callback(), options());
    }

    // Runs and returns the error it must end with.
    APIError failure(const std::vector<Item>& items) {
        // Catches by reference and returns a plain APIError copy, enough for comparing message and
        // status. A test that cares about the kind of error has its own try block.
        try {
            run(items);
        } catch (const APIError& error) {
            return error;
        }
        // A run that succeeds is noted as a failure without ending the test, and the status -1
        // makes the caller's comparison fail too.
        ADD_FAILURE() << "the run did not fail";
        return APIError("", -1);
    }

    std::size_t count(const char* method, const char* path) const {
        return drive.log().count(method, path);
    }
    // Counts requests, not stored objects, so a PUT that was refused counts as well. Parts travel
    // under another path and are left out.
    std::size_t objectPuts() const {
        std::size_t puts = 0;
        for (const auto& request : drive.log().all()) {
            puts += request.method == "PUT" && request.path.starts_with("/r2/objects/");
        }
        return puts;
    }
    // Keys in the order in which their links were asked for, which is how tests tell the order of
    // the requests from that of the results.
    std::vector<std::string> linkedKeys() const {
        std::vector<std::string> keys;
        for (const auto& request : drive.log().matching("GET", "/api/link")) {
            keys.push_back(request.query.at("key"));
        }
        return keys;
    }

    // The order of these members matters at the end as well: the session is destroyed before the
    // drive and closes its connections, for which the drive would otherwise wait.
    TempDir dir;
    UploadDrive drive;
    API::Session session;
    API::SessionScope scope;
    // Stands at 2024-01-01 00:00:00 UTC and records retry waits instead of sleeping them.
    RecordingClock clock{REFERENCE_DATE_OFFSET + 725760000};
    TransferControl control;
    ProgressLog progress;
    int files = 0;
};

std::vector<std::string> namesOf(const std::vector<Recent>& links) {
    std::vector<std::string> names;
    for (const Recent& link : links) names.push_back(link.name);
    return names;
}

TEST_F(RunTest, SmallFilesAreSignedInOneRequestAndLinkedInKeyOrder) {
    const std::vector<Item> items = {file("b.png", "png bytes"), file("a.txt", "alpha"),
                                     file("notes", "")};
    // Three files below the 1024 byte threshold, one of them empty, given in an order that is not
    // the key order.
    const auto links = run(items);

    // An assertion that ends the test, since the next line takes the first request from the list.
    ASSERT_EQ(count("POST", "/api/upload-urls"), 1u);
    nlohmann::json signing = drive.log().matching("POST", "/api/upload-urls")[0].json();
    // A run token of its own, so that a file signed again keeps its key.
    EXPECT_EQ(signing["run"].get<std::string>().size(), 32u);
    // The token differs from run to run, so it is checked by its length and then taken out, which
    // lets the rest of the body be compared whole. An unexpected extra field would show.
    signing.erase("run");
    // The files stand in the order they were given, since the answer is matched to them by
    // position. A null key leaves the choice of key to the drive.
    EXPECT_EQ(signing, nlohmann::json::parse(R"({"prefix": "Vezo/2024-05-01 14.03/", "files": [
                  {"name": "b.png", "contentType": "image/png", "key": null},
                  {"name": "a.txt", "contentType": "text/plain; charset=utf-8", "key": null},
                  {"name": "notes", "contentType": "application/octet-stream", "key": null}]})"));
    EXPECT_EQ(count("POST", "/api/multipart/start"), 0u);

    const auto objects = drive.objects();
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects.at(std::string(PREFIX) + "a.txt").body, "alpha");
    EXPECT_EQ(objects.at(std::string(PREFIX) + "b.png").contentType, "image/png");

    // Sorted by key, not in the order given: a.txt comes before b.png.
    EXPECT_THAT(namesOf(links),
                ElementsAre(std::string(PREFIX) + "a.txt", std::string(PREFIX) + "b.png",
                            std::string(PREFIX) + "notes"));
    const auto made = drive.links();
    for (const Recent& link : links) {
        EXPECT_EQ(made.at(link.url), link.name);
        // The clock stands at REFERENCE_DATE_OFFSET plus this number, so a link's time is counted
        // from the reference date and not from 1970.
        EXPECT_EQ(link.when, 725760000);
    }
    for (const auto& request : drive.log().matching("GET", "/api/link")) {
        EXPECT_EQ(request.query.at("inline"), "1");
        EXPECT_EQ(request.query.at("days"), "7");
        // The third parameter is the key; the count makes sure that nothing else is sent along.
        EXPECT_EQ(request.query.size(), 3u);
    }
    EXPECT_EQ(progress.sorted(), eachOnce(3));
    // 9 bytes, 5 bytes and none make 14. The count covers file contents, not the signing and link
    // requests.
    EXPECT_EQ(control.sent(), Uploader::totalBytes(items));
}

TEST_F(RunTest, LinksHandedOnAsTheyArriveAreTheLinksARunReturns) {
    const std::vector<Item> items = {file("b.png", "png bytes"), file("a.txt", "alpha"),
                                     file("notes", "")};
    const std::vector<Recent> returned = run(items);
    ASSERT_EQ(returned.size(), 3u);

    // Handed on, in key order, and none returned beside them.
    std::vector<Recent> handed;
    std::size_t batches = 0;
    // With linksOut set, runKeepingLinks passes the links to the callback instead of collecting
    // them in its outcome, so they are not held twice.
    Uploader::RunOptions handing = options();
    handing.linksOut = [&](std::vector<Recent>& batch) {
        ++batches;
        handed.insert(handed.end(), batch.begin(), batch.end());
    };
    const Uploader::RunOutcome outcome =
        Uploader::runKeepingLinks(items, PREFIX, progress.callback(), handing);
    // This variant reports a failure as a field of the outcome instead of throwing it.
    EXPECT_FALSE(outcome.failure);
    EXPECT_THAT(outcome.links, IsEmpty());
    EXPECT_EQ(batches, 1u);
    EXPECT_EQ(namesOf(handed), namesOf(returned));
    const auto made = drive.links();
    for (const Recent& link : handed) EXPECT_EQ(made.at(link.url), link.name);

    // A run that returns its links returns them all the same.
    EXPECT_EQ(namesOf(Uploader::run(items, PREFIX, progress.callback(), handing)),
              namesOf(returned));
    // Uploader::run was given the same options but did not use the callback: the count stays at
    // the one batch from before.
    EXPECT_EQ(batches, 1u);
}

TEST_F(RunTest, AFileThatWaitedNearlyAsLongAsItsAddressWorksIsSignedAgainUnderItsKey) {
    const std::string a = std::string(PREFIX) + "a.txt";
    const std::string b = std::string(PREFIX) + "b.txt";
    // A signed entry as the drive would send it, with an address that really leads to the object
    // of that key, so the files are stored.
    const auto entry = [&](const std::string& key) {
        return nlohmann::json{
            {"url", drive.objectUrl(key)}, {"contentType", "text/plain"}, {"key", key}};
    };
    // Addresses that work 20 minutes; a drive that does not say how long they work.
    for (const bool lifetimeNamed : {true, false}) {
        // The log covers both passes of the loop, so requests are counted from where this pass
        // began.
        const std::size_t before = count("POST", "/api/upload-urls");
        nlohmann::json answer = {{"files", {entry(a), entry(b)}}};
        if (lifetimeNamed) answer["expiresIn"] = 1200;
        // One scripted answer for the first signing request. A second request is answered by the
        // drive itself, which has to accept the key it is given.
        drive.server().script("POST", "/api/upload-urls", {Reply::json(200, answer)});
        Uploader::RunOptions one = options();
        // With one file at a time the second one is certain to wait while the first is under way.
        one.parallel = 1;
        // The first file takes 11 minutes: the second's address has less than 10 left.
        Uploader::run(
            {file("a.txt", "alpha"), file("b.txt", "beta")}, PREFIX,
            [&](std::int64_t done, std::int64_t) {
                // The address works 1200 seconds from the signing, so it is renewed from 600
                // seconds on. After 660 the second file is past that point, and 540 seconds would
                // be left for it.
                if (done == 1) clock.advance(660);
            },
            one);

        const auto signings = drive.log().matching("POST", "/api/upload-urls");
        ASSERT_EQ(signings.size() - before, lifetimeNamed ? 2u : 1u);
        if (lifetimeNamed) {
            const nlohmann::json again = signings[before + 1].json();
            // The same run token and the key from before go along, so the file keeps its place on
            // the drive instead of getting a second key. Only the file still waiting is signed
            // again.
            EXPECT_EQ(again["run"], signings[before].json()["run"]);
            EXPECT_EQ(again["files"],
                      nlohmann::json::array({{{"name", "b.txt"},
                                              {"contentType", "text/plain; charset=utf-8"},
                                              {"key", b}}}));
        }
        EXPECT_EQ(drive.objects().at(b).body, "beta");
    }
}

TEST(ResignAt, TenMinutesBeforeTheAddressExpiresOrHalfwayThroughAShortLife) {
    // 1000 + 3600 - 600 = 4000. With a life of 600 seconds that margin would leave nothing, so
    // half of it counts instead: 1000 + 300 = 1300.
    EXPECT_EQ(Uploader::resignAt(1000, 3600.0), 4000);
    EXPECT_EQ(Uploader::resignAt(1000, 600.0), 1300);
    EXPECT_EQ(Uploader::resignAt(1000, 0.0), 1000);
    // With no lifetime named there is no moment to renew at, and infinity makes every comparison
    // with the clock come out as not yet due.
    EXPECT_EQ(Uploader::resignAt(1000, std::nullopt), std::numeric_limits<double>::infinity());
}

TEST_F(RunTest, LargeFilesGoMultipartWithoutASigningRequest) {
    // The first file has exactly the threshold's size, which already counts as large. The second
    // has 3073 bytes.
    const std::vector<Item> items = {sized("big.bin", LARGE), sized("bigger.bin", 3 * LARGE + 1)};
    const auto links = run(items);

    EXPECT_EQ(count("POST", "/api/upload-urls"), 0u);
    EXPECT_EQ(count("POST", "/api/multipart/start"), 2u);
    EXPECT_EQ(count("POST", "/api/multipart/complete"), 2u);
    // None of the content went by a direct PUT, and with no small file there was nothing to sign.
    EXPECT_EQ(objectPuts(), 0u);
    EXPECT_EQ(drive.object(std::string(PREFIX) + "bigger.bin")->size, 3 * LARGE + 1);
    EXPECT_THAT(namesOf(links),
                ElementsAre(std::string(PREFIX) + "big.bin", std::string(PREFIX) + "bigger.bin"));
    EXPECT_EQ(progress.sorted(), eachOnce(2));
    // 1024 and 3073 bytes make 4097.
    EXPECT_EQ(control.sent(), 4 * LARGE + 1);
}

TEST_F(RunTest, NoItemsSendNothing) {
    // An empty run returns early and successfully: no signing, no link request and no progress
    // call.
    EXPECT_TRUE(run({}).empty());
    EXPECT_TRUE(drive.log().all().empty());
    EXPECT_EQ(progress.count(), 0u);
}

TEST_F(RunTest, UnusableSigningAnswersStopTheRunBeforeAnythingIsSent) {
    // The large file needs no signing, yet it must not start either: the small ones are signed
    // first, and the run ends there if that fails.
    const std::vector<Item> items = {file("a.txt", "a"), file("b.txt", "b"),
                                     sized("big.bin", LARGE)};
    // One entry for two small files. Entries are matched to files by position, so a list of the
    // wrong length is useless as a whole.
    const nlohmann::json oneEntry = {{{"url", drive.objectUrl("Vezo/a.txt")},
                                      {"contentType", "text/plain"},
                                      {"key", "Vezo/a.txt"}}};
    // An answer that arrives but makes no sense gives status 0 and a fixed message, whether it is
    // short, empty, misnamed or of the wrong type. A refusal keeps the drive's own words and its
    // status 403.
    const std::pair<Reply, APIError> cases[] = {
        {Reply::json(200, {{"files", oneEntry}}), {"The server did not sign the upload", 0}},
        {Reply::empty(200), {"The server did not sign the upload", 0}},
        {Reply::json(200, {{"urls", oneEntry}}), {"The server did not sign the upload", 0}},
        {Reply::json(200, {{"files", "a"}}), {"The server did not sign the upload", 0}},
        {Reply::json(200, {{"files", {1, 2}}}), {"The server did not sign the upload", 0}},
        {Reply::json(403, {{"error", "Quota exceeded"}}), {"Quota exceeded", 403}},
    };
    for (const auto& [reply, expected] : cases) {
        drive.server().script("POST", "/api/upload-urls", {reply});
        const std::size_t before = drive.log().all().size();
        const APIError error = failure(items);
        EXPECT_EQ(error.message, expected.message);
        EXPECT_EQ(error.status, expected.status);
        // The one request more is the signing itself: no retry, no part and no PUT followed.
        EXPECT_EQ(drive.log().all().size(), before + 1) << "only the signing request is sent";
    }
    EXPECT_EQ(progress.count(), 0u);
    EXPECT_TRUE(drive.objects().empty());
}

TEST_F(RunTest, EntriesWithoutAKeyAreStoredButGetNoLink) {
    const std::vector<Item> items = {file("a.txt", "a"), file("b.txt", "b"), file("c.txt", "c")};
    // The key is left out of the entry altogether. Without it a file can be stored, since the
    // address is there, but no link can be asked for it.
    const auto entry = [&](const std::string& name, bool withKey) {
        nlohmann::json json = {{"url", drive.objectUrl(PREFIX + name)},
                               {"contentType", "text/plain"}};
        if (withKey) json["key"] = PREFIX + name;
        return json;
    };
    // Two answers, used up in order by the two runs below.
    drive.server().script(
        "POST", "/api/upload-urls",
        {Reply::json(
             200, {{"files", {entry("a.txt", true), entry("b.txt", false), entry("c.txt", true)}}}),
         Reply::json(
             200,
             {{"files", {entry("a.txt", false), entry("b.txt", false), entry("c.txt", false)}}})});

    EXPECT_THAT(namesOf(run(items)),
                ElementsAre(std::string(PREFIX) + "a.txt", std::string(PREFIX) + "c.txt"));
    EXPECT_EQ(drive.objects().size(), 3u);
    // A file without a link still counts as done.
    EXPECT_EQ(progress.sorted(), eachOnce(3));

    // No key at all: every file stored, and a successful run with no link.
    EXPECT_TRUE(run(items).empty());
    // Both requests come from the first run. The second run asked for none.
    EXPECT_EQ(linkedKeys().size(), 2u);
}

// The store went away after the drive signed the files: the run's failure says that it could not
// be reached, so that the user is told so and not asked for a password; a file the store refused
// makes it an ordinary failure.
TEST_F(RunTest, FilesTheStoreCouldNotBeReachedForFailTheRunAsUnreachable) {
    // A port at which connections are refused, so the PUT fails before the store gives an HTTP
    // answer.
    const RefusingPort closed;
    const std::string gone = "http://127.0.0.1:" + std::to_string(closed.port()) + "/r2/objects/x";
    const std::vector<Item> items = {file("a.txt", "a"), file("b.txt", "b")};
    const nlohmann::json unreachable = {{"url", gone}, {"contentType", "text/plain"}};
    // This entry has no address, so its file fails without a connection being tried. Mixed with an
    // unreachable one it shows that a single failure of another kind is enough to change the type.
    const nlohmann::json unsigned_ = {{"contentType", "text/plain"}, {"key", "k"}};
    const struct {
        nlohmann::json second;
        bool unreachable;
    } cases[] = {{unreachable, true}, {unsigned_, false}};
    for (const auto& c : cases) {
        drive.server().script("POST", "/api/upload-urls",
                              {Reply::json(200, {{"files", {unreachable, c.second}}})});
        try {
            run(items);
            ADD_FAILURE() << "the run did not fail";
        } catch (const API::Unreachable& error) {
            // API::Unreachable has to be caught before APIError, because the first handler that
            // fits is taken. Both carry the same summary, so the type alone tells the cases apart.
            EXPECT_TRUE(c.unreachable) << error.message;
            EXPECT_THAT(error.message, testing::StartsWith("2 of 2 failed. First: "));
        } catch (const APIError& error) {
            EXPECT_FALSE(c.unreachable) << error.message;
            EXPECT_THAT(error.message, testing::StartsWith("2 of 2 failed. First: "));
        }
    }
}

TEST_F(RunTest, EntriesWithoutAnAddressOrTypeFailTheirFile) {
    const std::vector<Item> items = {file("a.txt", "a"), file("b.txt", "b")};
    const nlohmann::json good = {{"url", drive.objectUrl(PREFIX + std::string("a.txt"))},
                                 {"contentType", "text/plain"}};
    // The address or the content type is missing or not a string. Such an entry spoils its own
    // file and not the list, in contrast to an answer that is malformed as a whole.
    const nlohmann::json broken[] = {
        {{"contentType", "text/plain"}, {"key", "k"}},
        {{"url", 42}, {"contentType", "text/plain"}},
        {{"url", drive.objectUrl("Vezo/b.txt")}, {"key", "k"}},
        {{"url", drive.objectUrl("Vezo/b.txt")}, {"contentType", nullptr}},
    };
    for (const nlohmann::json& entry : broken) {
        drive.server().script("POST", "/api/upload-urls",
                              {Reply::json(200, {{"files", {good, entry}}})});
        const APIError error = failure(items);
        // The other file went on: the summary counts one of two, and the line after the loop finds
        // one PUT for each of the four entries.
        EXPECT_EQ(error.message, "1 of 2 failed. First: b.txt: The server did not sign this file");
        EXPECT_EQ(error.status, 0);
    }
    EXPECT_EQ(objectPuts(), std::size(broken));

    // A name the drive will not store: its reason is shown against the file, made safe to print.
    const nlohmann::json refused = {{"error", "Bad name \"b\x1b[2J.txt\": no"}};
    // The second entry is built as a list element of its own with array(), so the refusal stands
    // at the position of b.txt.
    const nlohmann::json answer = {{"files", nlohmann::json::array({good, refused})}};
    drive.server().script("POST", "/api/upload-urls", {Reply::json(200, answer)});
    // The whole terminal sequence is gone, not just its escape character, so no stray [2J is left
    // in the name.
    EXPECT_EQ(failure(items).message, "1 of 2 failed. First: b.txt: Bad name \"b.txt\": no");
    EXPECT_EQ(objectPuts(), std::size(broken) + 1);
    // Neither the four broken entries nor the refused name led to a link, not even for a.txt,
    // which was stored each time: one failed file withholds the links of the run.
    EXPECT_TRUE(linkedKeys().empty());
}

TEST_F(RunTest, OneFailureAmongFiveIsSummedUpAndNothingIsLinked) {
    const std::vector<Item> items = {file("a.txt", "a"), file("b.txt", "b"), file("c.txt", "c"),
                                     file("d.txt", "d"), sized("e.bin", LARGE)};
    // The refusal is tied to the path of c.txt, so it meets that file in whatever order the
    // transfers run.
    drive.server().script("PUT", std::string("/r2/objects/") + PREFIX + "c.txt",
                          {Reply::text(403, "AccessDenied")});

    const APIError error = failure(items);
    EXPECT_EQ(error.message, "1 of 5 failed. First: c.txt: R2 refused it (403)");
    // The 403 belongs to one file and stands in the text. The run's error sums up several files
    // and has no status of its own.
    EXPECT_EQ(error.status, 0);
    EXPECT_EQ(drive.objects().size(), 4u) << "the other files went on";
    EXPECT_TRUE(linkedKeys().empty());
    // The failed file counts as finished too, so progress reaches 5 of 5 and a display does not
    // stop short.
    EXPECT_EQ(progress.sorted(), eachOnce(5));
}

TEST_F(RunTest, LinksFollowKeyOrderWhateverOrderTheFilesFinished) {
    // "B.txt" sorts first but is held until every other file is done; "e\u0301.txt" (decomposed)
    // sorts as "é", after "f.txt", though its bytes sort before; "a.txt" comes twice.
    const std::vector<Item> items = {file("b.txt", "b"),  file("B.txt", "B"),
                                     file("a.txt", "a1"), file("e\u0301.txt", "e"),
                                     file("f.txt", "f"),  file("a.txt", "a2")};
    const std::string held = std::string(PREFIX) + "B.txt";
    // This route takes the place of the drive's own handling of that path, so it has to store the
    // object itself before holding back the answer.
    drive.server().route("PUT", "/r2/objects/" + held, [&](const DriveRequest& request) {
        drive.storeObject(held, request.body, "text/plain");
        return Reply::held(Reply::empty(200));
    });
    const auto links = Uploader::run(items, PREFIX, progress.callback([&](std::int64_t done) {
        // Five of six are done once everything but B.txt has finished. Letting it go at this point
        // makes it the last to finish although it is the first in key order.
        if (done == 5) drive.server().release();
    }),
                                     options());

    const std::vector<std::string> expected = {held,
                                               std::string(PREFIX) + "a.txt",
                                               std::string(PREFIX) + "a.txt",
                                               std::string(PREFIX) + "b.txt",
                                               std::string(PREFIX) + "f.txt",
                                               std::string(PREFIX) + "e\u0301.txt"};
    // The links come back in key order and were also requested in it. The two files named a.txt
    // share a key and stand side by side.
    EXPECT_EQ(namesOf(links), expected);
    EXPECT_EQ(linkedKeys(), expected);
    EXPECT_NE(links[1].url, links[2].url) << "each duplicate gets its own link";
}

TEST(SortKeys, OrdersUnicodeTextByCodePointAfterNormalization) {
    const std::string composed = "\u00e9";     // é
    const std::string decomposed = "e\u0301";  // e + combining acute
    // The keys mix the two spellings of é with plain letters, a character beyond FFFF and bytes
    // that are not valid UTF-8, so the sort has to give a fixed order even for keys it cannot
    // normalize.
    std::vector<std::string> keys = {"b",      decomposed, "\xff\xfe", "a", "f",
                                     composed, "B",        "\xc3",     "",  "\U0001F600"};
    Uploader::sortKeys(keys);
    // Keys that normalize alike are ordered by their bytes; bytes that are not UTF-8 sort as
    // they are (a lone 0xC3 before "é" = C3 A9, 0xFF after every UTF-8 lead byte).
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "b", "f", "\xc3", decomposed, composed,
                                              "\U0001F600", "\xff\xfe"}));
}

TEST_F(RunTest, AFailedOrEmptyLinkAnswerFailsTheWholeRun) {
    const std::vector<Item> items = {file("a.txt", "a"), file("b.txt", "b"), file("c.txt", "c")};
    // An error answer passes on its message and status. An answer of 200 without a usable "url",
    // be it misnamed or a number, becomes a message that names the key, with status 0.
    const std::pair<Reply, APIError> cases[] = {
        {Reply::json(500, {{"error", "Links are down"}}), {"Links are down", 500}},
        {Reply::json(200, {{"link", "http://elsewhere/"}}),
         {"The server sent no link for Vezo/2024-05-01 14.03/b.txt", 0}},
        {Reply::json(200, {{"url", 7}}),
         {"The server sent no link for Vezo/2024-05-01 14.03/b.txt", 0}},
    };
    for (const auto& [reply, expected] : cases) {
        // The first link request succeeds and the second gets the answer under test. Links are
        // asked for in key order, so the second is that of b.txt, which is why the messages name
        // it. The link already received is not returned.
        drive.server().script("GET", "/api/link",
                              {Reply::json(200, {{"url", "http://d/links/a"}}), reply});
        const APIError error = failure(items);
        EXPECT_EQ(error.message, expected.message);
        EXPECT_EQ(error.status, expected.status);
    }
}

// Past one batch the files are signed a batch at a time; a later batch the drive refuses ends
// the run once the files of the batches before are stored.
TEST_F(RunTest, ALaterSigningBatchThatFailsEndsTheRunAfterTheFilesBefore) {
    std::vector<Item> items;
    nlohmann::json first = nlohmann::json::array();
    // The condition is <= on purpose: it makes BATCH_MAX + 1 files, the smallest number that needs
    // a second batch.
    for (std::size_t n = 0; n <= API::BATCH_MAX; ++n) {
        items.push_back(file("f" + std::to_string(n), "x"));
        const std::string key = PREFIX + std::string(items.back().relPath());
        // The scripted answer covers the first batch alone. The last file is made but gets no
        // entry, because the second request is refused.
        if (n < API::BATCH_MAX) {
            first.push_back(
                {{"url", drive.objectUrl(key)}, {"contentType", "text/plain"}, {"key", key}});
        }
    }
    drive.server().script(
        "POST", "/api/upload-urls",
        {Reply::json(200, {{"files", first}}), Reply::json(503, {{"error", "Signing is down"}})});
    const APIError error = failure(items);
    EXPECT_EQ(error.message, "Signing is down");
    EXPECT_EQ(error.status, 503);
    EXPECT_EQ(count("POST", "/api/upload-urls"), 2u);
    // What is left for the second request is the one file beyond the limit.
    EXPECT_EQ(drive.log().matching("POST", "/api/upload-urls")[1].json()["files"].size(), 1u);
    // Every file of the first batch was sent and counted before the run ended with the drive's own
    // 503, not with a summary of failures. Although those files are stored, no link is asked for.
    EXPECT_EQ(objectPuts(), API::BATCH_MAX);
    EXPECT_EQ(progress.count(), API::BATCH_MAX);
    EXPECT_TRUE(linkedKeys().empty());
}

TEST_F(RunTest, EveryLinkComesInOneBatchWhereTheDriveOffersIt) {
    // Turns on the drive's batch route. In the tests that leave it off, links are asked for key by
    // key.
    drive.offerBatchLinks();
    const std::vector<Item> items = {file("c.txt", "c"), file("a.txt", "a"), file("b.txt", "b")};
    const auto links = run(items);

    const std::string a = std::string(PREFIX) + "a.txt", b = std::string(PREFIX) + "b.txt",
                      c = std::string(PREFIX) + "c.txt";
    ASSERT_EQ(count("POST", "/api/links"), 1u);
    // The keys are sent sorted and not in the order of the items, since the answer lists the links
    // by position. The days and inline values are those of the single requests, here as a number
    // and a boolean instead of text.
    EXPECT_EQ(drive.log().matching("POST", "/api/links")[0].json(),
              nlohmann::json({{"keys", {a, b, c}}, {"days", 7}, {"inline", true}}));
    EXPECT_TRUE(linkedKeys().empty());
    EXPECT_THAT(namesOf(links), ElementsAre(a, b, c));
    const auto made = drive.links();
    for (const Recent& link : links) {
        EXPECT_EQ(made.at(link.url), link.name);
        EXPECT_EQ(link.when, 725760000);
    }
}

// A drive without batch links is asked key by key; a drive with them fails a run whose links
// cannot all be had, as a failed request per key does, and no key is then asked alone.
TEST_F(RunTest, BatchLinksFallBackOnlyWhereTheDriveLacksThem) {
    drive.offerBatchLinks();
    const std::vector<Item> items = {file("a.txt", "a"), file("b.txt", "b")};
    const std::string b = std::string(PREFIX) + "b.txt";
    struct Case {
        Reply reply;
        std::optional<APIError> error;
        // How many single link requests must follow: 2 where the run falls back, 0 where the batch
        // answer is final.
        std::size_t keyByKey;
    };
    // A 404 has two meanings here. Without a "missing" field the route does not exist and the keys
    // are asked one by one; with it the drive knows the route but lacks a file, so the run fails.
    // One address for two keys leaves b.txt without a link, which fails the run as well.
    const Case cases[] = {
        {Reply::json(404, {{"error", "Not found"}}), std::nullopt, 2},
        {Reply::json(405, {{"error", "Method not allowed"}}), std::nullopt, 2},
        {Reply::json(404, {{"error", "No such file"}, {"missing", b}}),
         APIError("No such file", 404), 0},
        {Reply::json(200, {{"urls", {"http://d/links/a"}}}),
         APIError("The server sent no link for " + b, 0), 0},
        {Reply::json(500, {{"error", "Links are down"}}), APIError("Links are down", 500), 0},
    };
    for (const Case& c : cases) {
        const std::size_t before = linkedKeys().size();
        // Used up by one request, so each case needs the single batch request its run makes.
        drive.server().script("POST", "/api/links", {c.reply});
        if (c.error) {
            const APIError error = failure(items);
            EXPECT_EQ(error.message, c.error->message);
            EXPECT_EQ(error.status, c.error->status);
        } else {
            EXPECT_EQ(run(items).size(), 2u);
        }
        EXPECT_EQ(linkedKeys().size() - before, c.keyByKey) << c.reply.status;
    }
}

TEST_F(RunTest, WhichKeysTheDriveHoldsIsAskedInBatchesWhereTheDriveOffersThem) {
    const std::vector<Item> items = {file("a.txt", "a"), file("b.txt", "b")};
    // Stores both files first, so that two of the four keys below exist on the drive.
    ASSERT_EQ(run(items).size(), 2u);
    // Held and missing keys take turns and are not sorted, so an answer in another order than the
    // question would not match `expected`.
    const std::vector<std::string> keys = {std::string(PREFIX) + "b.txt", "Vezo/none.txt",
                                           std::string(PREFIX) + "a.txt", "Vezo/gone.txt"};
    const std::vector<bool> expected = {true, false, true, false};
    drive.offerBatchLinks();
    // A batch answer settles the question only if it names every missing key. If it names just the
    // first, the others are still open, so all 4 keys are asked one by one, the same as with a
    // drive that has no batch route. The result is equal in all three cases.
    const struct {
        const char* what;
        std::optional<Reply> reply;
        std::size_t batches;
        std::size_t keyByKey;
    } cases[] = {
        {"a drive that names every missing key", std::nullopt, 1, 0},
        {"one that names the first alone",
         Reply::json(404, {{"error", "No such file"}, {"missing", "Vezo/none.txt"}}), 1, 4},
        {"one without batches", Reply::json(404, {{"error", "Not found"}}), 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t batchesBefore = count("POST", "/api/links");
        const std::size_t keyByKeyBefore = count("GET", "/api/link");
        if (c.reply) drive.server().script("POST", "/api/links", {*c.reply});
        EXPECT_EQ(Uploader::storedOnDrive(keys), expected);
        EXPECT_EQ(count("POST", "/api/links") - batchesBefore, c.batches);
        EXPECT_EQ(count("GET", "/api/link") - keyByKeyBefore, c.keyByKey);
    }
    // No keys give an empty answer, not an error.
    EXPECT_TRUE(Uploader::storedOnDrive({}).empty());
}

TEST_F(RunTest, NeverMoreThanTheParallelLimitOfFilesInFlight) {
    for (std::int64_t parallel : {1, 2, 4}) {
        // A drive and a session of its own: the session goes first and closes its connections,
        // which the drive would otherwise wait for when it stops.
        UploadDrive drive;
        // These locals hide the fixture's members of the same name within the loop, so the
        // settings have to be pointed at the new drive as well.
        API::Session session(sessionOptions());
        API::SessionScope scope(session);
        fixSettings(drive.base().c_str());
        // Holding the transfers until `parallel` are in flight shows the limit is reached; the
        // most ever seen shows it is never passed.
        drive.server().gather("PUT", "/r2/objects/*", parallel);
        std::vector<Item> items;
        // Seven files are more than the largest limit of 4, so there is more work waiting than
        // slots in every pass.
        for (int i = 0; i < 7; ++i) items.push_back(file("f" + std::to_string(i), "x"));
        auto opts = options();
        opts.parallel = parallel;
        // An empty progress function is allowed. The returned links show that files held back were
        // all sent in the end.
        EXPECT_EQ(Uploader::run(items, PREFIX, {}, opts).size(), items.size());
        // Equality checks both sides: fewer would mean idle slots, more would mean that the limit
        // was passed.
        EXPECT_EQ(drive.server().maxInFlight("PUT", "/r2/objects/*"), parallel);
    }
}

TEST_F(RunTest, AMultipartFileHoldsOneSlotWhateverItsParts) {
    // One part at a time per file, so parts in flight count the files in flight.
    auto opts = options();
    opts.parallel = 2;
    opts.multipart.partParallel = 1;
    // Holds parts until two are in flight, which shows that two large files really travel side by
    // side.
    drive.gatherParts(2);
    // Each of the large files is 1 KiB, well within one part of 1 MiB. The small file competes for
    // the same two slots.
    const std::vector<Item> items = {sized("a.bin", LARGE), sized("b.bin", LARGE),
                                     sized("c.bin", LARGE), file("d.txt", "d")};
    EXPECT_EQ(Uploader::run(items, PREFIX, {}, opts).size(), 4u);
    EXPECT_EQ(drive.maxPartsInFlight(), 2);
}

TEST_F(RunTest, BytesSentCountARetriedPartOnce) {
    const std::vector<Item> items = {sized("big.bin", 2 * MiB + 100), file("a.txt", "alpha")};
    // The second part fails once with a 500; the repeated request is answered normally.
    drive.server().script("PUT", "/r2/parts/2", {Reply::empty(500)});

    EXPECT_EQ(run(items).size(), 2u);
    // One retry, one wait of 0.8 seconds. The clock notes the wait without sleeping, so the test
    // takes no longer for it.
    EXPECT_EQ(clock.sleeps(), std::vector<double>{0.8});
    EXPECT_EQ(drive.object(std::string(PREFIX) + "big.bin")->size, 2 * MiB + 100);
    // 2 MiB + 100 for the large file and 5 for "alpha". The bytes of the failed attempt must have
    // been taken back, or the count would pass the total of the items.
    EXPECT_EQ(control.sent(), 2 * MiB + 105);
    EXPECT_EQ(control.sent(), Uploader::totalBytes(items));
}

TEST_F(RunTest, ACancelledRunSignsNothingStartsNoFileAndAsksNoLink) {
    const std::vector<Item> items = {sized("big.bin", LARGE), file("a.txt", "a")};
    // Cancelled before the run begins, so the check has to come ahead of the first request. The
    // error is the bare cancel message and no summary, as no file was tried.
    control.cancel();
    EXPECT_EQ(failure(items).message, TRANSFER_CANCELLED);
    EXPECT_EQ(count("POST", "/api/upload-urls"), 0u);
    EXPECT_EQ(count("POST", "/api/multipart/start"), 0u);
    EXPECT_EQ(objectPuts(), 0u);
    EXPECT_TRUE(linkedKeys().empty());
    EXPECT_EQ(progress.count(), 0u);
}

TEST_F(RunTest, CancellingWhilePartsTravelAbortsTheStartedUpload) {
    const std::vector<Item> items = {sized("big.bin", LARGE), file("a.txt", "a")};
    auto opts = options();
    opts.parallel = 1;  // the small file waits behind the large one
    drive.holdParts();

    // Written by the thread and read after join(), which makes that safe without a lock.
    std::optional<APIError> error;
    // The run blocks while its part is held, so it needs a thread of its own for this one to
    // cancel it.
    std::thread running([&] {
        try {
            Uploader::run(items, PREFIX, progress.callback(), opts);
        } catch (const APIError& e) {
            error.emplace(e);
        }
    });
    // Waits until a part has reached the drive. Cancelling sooner could stop the run before the
    // upload exists, and there would be nothing to abort.
    const bool arrived = drive.waitForHeldParts(1);
    control.cancel();
    running.join();
    // Checked after the join on purpose: a failed assertion returns from the test, and destroying
    // a thread that is still joinable ends the whole program.
    ASSERT_TRUE(arrived);

    ASSERT_TRUE(error);
    // The waiting small file counts as failed too, though it was never sent, hence 2 of 2. The
    // large one failed first and is the one named.
    EXPECT_EQ(error->message, "2 of 2 failed. First: big.bin: Cancelled");
    const auto aborts = drive.log().matching("POST", "/api/multipart/abort");
    ASSERT_EQ(aborts.size(), 1u);
    const auto ids = drive.uploadIds();
    ASSERT_EQ(ids.size(), 1u);
    // The abort has to name the upload the drive opened, with its key, so that the parts already
    // received can be dropped.
    EXPECT_EQ(aborts[0].json()["uploadId"], ids[0]);
    EXPECT_EQ(aborts[0].json()["key"], std::string(PREFIX) + "big.bin");
    EXPECT_EQ(objectPuts(), 0u) << "the small file never started";
    EXPECT_EQ(progress.sorted(), eachOnce(2));
}

// The shipped threshold, with sparse files: cheap to make, and the drive keeps no bodies.
class RunAtShippedSizes : public RunTest {
  protected:
    // Bodies at the real threshold would fill memory, so the drive keeps sizes and records but not
    // the content.
    RunAtShippedSizes() : RunTest(TestDrive::Options{.keepBodies = false}) {}
};

TEST_F(RunAtShippedSizes, AFileOfExactlyTheThresholdGoesMultipartAndOneByteLessGoesDirect) {
    const auto sparse = [&](const std::string& name, std::int64_t size) {
        Item item = file(name, "");
        // Growing an empty file leaves a hole that reads as zeros, so it has its full size without
        // the bytes being written.
        std::filesystem::resize_file(item.file(), static_cast<std::uintmax_t>(size));
        return item;
    };
    const std::vector<Item> items = {sparse("at.bin", MULTIPART_MIN),
                                     sparse("below.bin", MULTIPART_MIN - 1)};
    // Default options on purpose: the threshold and part sizes stay as shipped, and just the
    // control and clock are the test's own.
    Uploader::RunOptions shipped;
    shipped.multipart.control = &control;
    shipped.multipart.clock = &clock;

    EXPECT_EQ(Uploader::run(items, PREFIX, {}, shipped).size(), 2u);
    // The drive keeps no bodies here, so its own records tell which way each file went.
    const auto ids = drive.uploadIds();
    // One upload was opened, and its key shows that it was the file of exactly MULTIPART_MIN
    // bytes, so the limit itself counts as large.
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(drive.upload(ids[0])->key, std::string(PREFIX) + "at.bin");
    EXPECT_EQ(drive.upload(ids[0])->partCount, 3);
    EXPECT_EQ(count("POST", "/api/upload-urls"), 1u);
    const auto puts =
        drive.log().matching("PUT", std::string("/r2/objects/") + PREFIX + "below.bin");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(objectPuts(), 1u);
    // MULTIPART_MIN plus MULTIPART_MIN - 1: both ways of sending feed the same byte count.
    EXPECT_EQ(control.sent(), 2 * MULTIPART_MIN - 1);
}

}  // namespace
