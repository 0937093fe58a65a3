/*
 * Runs whole multipart uploads against a test drive over HTTP and checks what was sent, stored and
 * thrown. An upload plans its parts from the file's size, asks the server to start, PUTs the parts
 * from parallel workers, and then completes. When a part fails for good, the file changes or the
 * transfer is cancelled, it aborts instead. The tests steer this by scripting or routing the
 * drive's replies, then read its request log. Waits between attempts go to a recording clock, so
 * they can be compared as numbers.
 */
#include "api/multipart.h"

#include "api/api_error.h"
#include "api/transfer_control.h"
#include "tests/support/drive_harness.h"
#include "tests/support/recording_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace {

using ::testing::DoubleNear;
using ::testing::Pointwise;

constexpr std::int64_t MIB = 1'048'576;

// Parts are 8 MiB until that would need more than 1000 of them; then the part size is a thousandth
// of the file, rounded up to a whole MiB. One byte over 8,388,608,000 therefore gives 9 MiB parts,
// 889 of them, the last holding 8,388,609 bytes. An empty file still has one part, of zero bytes.
TEST(PlanParts, KeepsToWholeMiBAndAtMostAThousandParts) {
    const struct {
        std::int64_t size, partSize, partCount, lastPart;
    } cases[] = {
        {0, 8 * MIB, 1, 0},
        {25'165'824, 8 * MIB, 3, 8'388'608},
        {100'000'000, 8 * MIB, 12, 7'725'312},
        {8'388'608'000, 8 * MIB, 1000, 8'388'608},
        {8'388'608'001, 9 * MIB, 889, 8'388'609},
        {10'737'418'240, 11 * MIB, 931, 10'485'760},
    };
    for (const auto& c : cases) {
        PartPlan plan = planParts(c.size);
        EXPECT_EQ(plan.partSize, c.partSize) << c.size;
        EXPECT_EQ(plan.partCount, c.partCount) << c.size;
        EXPECT_EQ(c.size - (plan.partCount - 1) * plan.partSize, c.lastPart) << c.size;
    }
}

// Holds a drive, a file to send and the clock and control that the options point to, so a test can
// inspect all of them after the upload.
class MultipartTest : public ::testing::Test {
  protected:
    // A file whose parts all differ, so a part sent at the wrong offset shows.
    std::filesystem::path makeFile(std::int64_t size) {
        std::string bytes(static_cast<std::size_t>(size), '\0');
        // The i / 251 term keeps the pattern from repeating every 256 bytes. Byte 0 is 0, while
        // the byte 1 MiB further on is 81: 7 * 1,048,576 is a multiple of 256, and 1,048,576 / 251
        // = 4177 leaves 81.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 + i / 251);
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before an upload opens it. Opening also truncates, which lets a loop call makeFile again
        // after a case has resized or removed the file.
        std::ofstream(path, std::ios::binary) << bytes;
        contents = std::move(bytes);
        return path;
    }

    // The part minimum defaults to 1 MiB so that a file of a few MiB already splits into several
    // parts. The clock and control are borrowed from the fixture.
    MultipartOptions options(std::int64_t partMin = MIB) {
        MultipartOptions chosen;
        chosen.partMin = partMin;
        chosen.clock = &clock;
        chosen.control = &control;
        return chosen;
    }

    std::string upload(const MultipartOptions& chosen) {
        return API::putMultipart(path, "Vezo/", "dir/f.bin", "application/x-thing", chosen);
    }

    // Returns the error for the caller to compare. If the upload succeeds, the test is marked
    // failed and the status -1 matches none of the expected ones.
    APIError failedUpload(const MultipartOptions& chosen) {
        try {
            upload(chosen);
        } catch (const APIError& error) {
            return error;
        }
        ADD_FAILURE() << "the upload succeeded";
        return APIError("", -1);
    }

    std::size_t count(const char* method, const std::string& path) const {
        return drive.log().count(method, path);
    }

    // Must stay the first member: drive, server and path are initialised from it, and members are
    // initialised in the order they are declared.
    DriveHarness harness;
    TestDrive& drive = harness.drive;
    HttpServer& server = harness.drive.server();
    RecordingClock clock;
    TransferControl control;
    std::filesystem::path path = harness.dir.path() / "f.bin";
    std::string contents;
};

TEST_F(MultipartTest, ExactlyTwentyFourMiBGoesAsThreePartsCompletedInPartOrder) {
    makeFile(24 * MIB);
    // Part 1 answers last, so the parts finish out of order.
    std::mutex mutex;
    std::condition_variable finished;
    int othersDone = 0;
    server.route("PUT", "/r2/parts/1", [&](const DriveRequest& request) {
        std::unique_lock lock(mutex);
        // The time limit keeps the test from hanging if the parts are not sent in parallel; the
        // wait then gives up and part 1 is answered anyway.
        finished.wait_for(lock, std::chrono::seconds(20), [&] { return othersDone == 2; });
        return drive.putPart(request);
    });
    for (const char* other : {"/r2/parts/2", "/r2/parts/3"}) {
        server.route("PUT", other, [&](const DriveRequest& request) {
            // The drive handles the part before the count rises, so part 1 is released only once
            // both others have been taken in. The lock covers just the counter, which leaves parts
            // 2 and 3 free to run together.
            Reply reply = drive.putPart(request);
            std::lock_guard lock(mutex);
            ++othersDone;
            finished.notify_all();
            return reply;
        });
    }

    EXPECT_EQ(upload(options(PART_MIN)), "Vezo/dir/f.bin");

    auto starts = drive.log().matching("POST", "/api/multipart/start");
    ASSERT_EQ(starts.size(), 1u);
    // The request names the number of parts, 24 MiB / 8 MiB = 3, so the server can return one
    // address for each. The null key is sent explicitly.
    EXPECT_EQ(starts[0].json(), (nlohmann::json{{"prefix", "Vezo/"},
                                                {"name", "dir/f.bin"},
                                                {"parts", 3},
                                                {"contentType", "application/x-thing"},
                                                {"key", nullptr}}));
    auto uploaded = drive.upload("upload-1");
    ASSERT_TRUE(uploaded);
    for (std::int64_t n = 1; n <= 3; ++n) EXPECT_EQ(uploaded->sizes[n], 8 * MIB) << n;
    auto completes = drive.log().matching("POST", "/api/multipart/complete");
    ASSERT_EQ(completes.size(), 1u);
    // Built in ascending part number, and JSON arrays compare in order, so a list in order of
    // finishing, with part 1 last, would not match.
    nlohmann::json parts = nlohmann::json::array();
    for (std::int64_t n = 1; n <= 3; ++n) {
        parts.push_back({{"partNumber", n}, {"etag", uploaded->etags[n]}});
    }
    EXPECT_EQ(
        completes[0].json(),
        (nlohmann::json{{"key", "Vezo/dir/f.bin"}, {"uploadId", "upload-1"}, {"parts", parts}}));
    EXPECT_EQ(drive.object("Vezo/dir/f.bin")->body, contents);
    EXPECT_EQ(control.sent(), 24 * MIB);
    EXPECT_EQ(count("POST", "/api/multipart/abort"), 0u);
    EXPECT_TRUE(clock.sleeps().empty());
}

// A refusal keeps the server's message and status. A 200 answer lacking a string key, a string
// upload id or exactly one string address per part gives the general message with status 0.
TEST_F(MultipartTest, AStartThatFailsOrCannotBeUsedSendsNothingElse) {
    makeFile(2 * MIB);  // two parts
    const std::string part = drive.partUrl("u", 1);
    const char* unusable = "The server did not start the multipart upload";
    const struct {
        const char* name;
        Reply reply;
        const char* message;
        std::int64_t status;
    } cases[] = {
        {"refused", Reply::json(401, {{"error", "Not signed in"}}), "Not signed in", 401},
        {"one address short", Reply::json(200, {{"key", "k"}, {"uploadId", "u"}, {"urls", {part}}}),
         unusable, 0},
        {"one address too many",
         Reply::json(200, {{"key", "k"}, {"uploadId", "u"}, {"urls", {part, part, part}}}),
         unusable, 0},
        {"no key", Reply::json(200, {{"uploadId", "u"}, {"urls", {part, part}}}), unusable, 0},
        {"numeric upload id",
         Reply::json(200, {{"key", "k"}, {"uploadId", 7}, {"urls", {part, part}}}), unusable, 0},
        {"address not a string",
         Reply::json(200, {{"key", "k"}, {"uploadId", "u"}, {"urls", {part, 2}}}), unusable, 0},
        {"empty", Reply::empty(200), unusable, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("POST", "/api/multipart/start", {c.reply});
        APIError error = failedUpload(options());
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, c.status);
    }
    // Seven cases leave seven requests: no part is sent and nothing is aborted, even where the
    // answer held an upload id.
    EXPECT_EQ(drive.log().all().size(), std::size(cases));  // the start requests alone
}

TEST_F(MultipartTest, APartThatFailsEveryAttemptAbortsTheUploadWithItsLastError) {
    makeFile(2 * MIB);
    // One reply for each of the three attempts. Only the last decides the error that is thrown, so
    // neither the 503 nor the dropped connection shows in it.
    server.script("PUT", "/r2/parts/2",
                  {Reply::text(503, "busy"), Reply::cut(), Reply::json(500, {{"error", "x"}})});
    // The failing abort must not replace the part's own error.
    server.script("POST", "/api/multipart/abort", {Reply::empty(500)});  // ignored

    APIError error = failedUpload(options());
    EXPECT_EQ(error.message, "R2 refused a part (500): x");
    EXPECT_EQ(error.status, 500);
    // A wait follows each of the three failures and grows by 0.8 seconds. The tolerance is there
    // because multiples of 0.8 are not exact in binary floating point.
    EXPECT_THAT(clock.sleeps(), Pointwise(DoubleNear(1e-9), {0.8, 1.6, 2.4}));
    EXPECT_EQ(count("PUT", "/r2/parts/2"), 3u);

    auto aborts = drive.log().matching("POST", "/api/multipart/abort");
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].json(),
              (nlohmann::json{{"key", "Vezo/dir/f.bin"}, {"uploadId", "upload-1"}}));
    EXPECT_EQ(count("POST", "/api/multipart/complete"), 0u);
    EXPECT_EQ(control.sent(), MIB);  // part 1 only
}

TEST_F(MultipartTest, APartThatFailsTwiceThenSucceedsCompletes) {
    makeFile(2 * MIB);
    const struct {
        const char* name;
        Reply fault;
    } faults[] = {
        {"status", Reply::empty(500)},
        {"no ETag", Reply::empty(200)},
        {"dropped", Reply::cut(10)},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        // A control of its own for each case, so that sent() covers a single upload.
        TransferControl counted;
        MultipartOptions chosen = options();
        chosen.control = &counted;
        // Two scripted faults use up the first two attempts; the third reaches the drive's normal
        // handling. A 200 without an ETag counts as a failure too, since completing needs the tag.
        server.script("PUT", "/r2/parts/1", {f.fault, f.fault});
        std::string key = upload(chosen);
        EXPECT_EQ(drive.object(key)->body, contents);
        EXPECT_EQ(counted.sent(), 2 * MIB);  // a retried part counts once
    }
    // The clock is shared by the three cases, so their waits line up: 0.8 and 1.6 for each,
    // starting again at 0.8 with every upload.
    EXPECT_THAT(clock.sleeps(), Pointwise(DoubleNear(1e-9), {0.8, 1.6, 0.8, 1.6, 0.8, 1.6}));
    EXPECT_EQ(count("POST", "/api/multipart/abort"), 0u);
}

// The number of parts in flight peaks at the smaller of the part count and partParallel: 2 parts
// with a limit of 6 give 2, and 20 parts with the same limit give 6.
TEST_F(MultipartTest, NoMoreWorkersThanPartsOrThePartLimit) {
    const struct {
        std::int64_t parts, partParallel, inFlight;
    } cases[] = {{2, 6, 2}, {20, 6, 6}, {5, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts);
        // A drive for each case, so that the peak starts from zero. The upload goes to this inner
        // drive, while the file still lies in the fixture's directory.
        DriveHarness own;
        makeFile(c.parts * MIB);
        own.drive.gatherParts(c.inFlight);  // proves that many go at once
        MultipartOptions chosen = options();
        // An upload also has to work with no control at all.
        chosen.control = nullptr;
        chosen.partParallel = c.partParallel;
        std::string key = upload(chosen);
        EXPECT_EQ(own.drive.maxPartsInFlight(), c.inFlight);
        EXPECT_EQ(own.drive.object(key)->body, contents);
    }
}

// Unlike a failing part, a refused complete leaves the upload as it is: the server's message and
// status are passed on and no abort follows.
TEST_F(MultipartTest, AFailedCompleteIsThrownWithoutAnAbort) {
    makeFile(MIB);
    server.script("POST", "/api/multipart/complete",
                  {Reply::json(400, {{"error", "Parts missing"}})});
    APIError error = failedUpload(options());
    EXPECT_EQ(error.message, "Parts missing");
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(count("POST", "/api/multipart/abort"), 0u);
}

// The change is made while the start request is being answered, when the parts have been planned
// from the old size but none has been sent. A missing file is reported under its upload name, not
// its local path.
TEST_F(MultipartTest, AFileThatChangesOrGoesUnderTheUploadFailsAndAborts) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        const char* message;
    } cases[] = {
        {"shrinks", [](const auto& file) { std::filesystem::resize_file(file, MIB); },
         "The file changed while it was being sent."},
        {"removed", [](const auto& file) { std::filesystem::remove(file); },
         "Could not read dir/f.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeFile(3 * MIB);
        server.route("POST", "/api/multipart/start", [&](const DriveRequest& request) {
            c.change(path);
            return drive.start(request);
        });
        APIError error = failedUpload(options());
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, 0);
    }
    // One abort for each of the two cases.
    EXPECT_EQ(count("POST", "/api/multipart/abort"), 2u);
    EXPECT_EQ(count("POST", "/api/multipart/complete"), 0u);
}

TEST_F(MultipartTest, AFileThatChangesBetweenPartsFailsAsChangedWithoutRetries) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    } cases[] = {
        {"grows", [](const auto& file) { std::filesystem::resize_file(file, 3 * MIB + 1); }},
        // Still long enough for part 2: only its size tells.
        {"shrinks",
         [](const auto& file) { std::filesystem::resize_file(file, 2 * MIB + MIB / 2); }},
        // Saved over in place, as an editor does: the same size, other bytes.
        {"overwritten",
         [](const auto& file) {
             // Opening for both reading and writing keeps the existing bytes; writing alone would
             // truncate the file. Only the first six bytes change, so the size stays at 3 MiB and
             // the modification time has to give the edit away.
             std::fstream(file, std::ios::in | std::ios::out | std::ios::binary) << "edited";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeFile(3 * MIB);
        // Any write then moves the modification time, however coarse the file system's clock.
        std::filesystem::last_write_time(
            path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
        // Part 1 triggers the change while it is being answered, so the upload finds it when it
        // turns to part 2.
        server.route("PUT", "/r2/parts/1", [&](const DriveRequest& request) {
            c.change(path);
            return drive.putPart(request);
        });
        MultipartOptions chosen = options();
        // With a single worker, part 2 cannot start before part 1 is answered. More workers might
        // have read it before the change.
        chosen.partParallel = 1;
        APIError error = failedUpload(chosen);
        EXPECT_EQ(error.message, "The file changed while it was being sent.");
        EXPECT_EQ(error.status, 0);
    }
    // The change is noticed before part 2 is sent, and since no wait was recorded, it is not
    // treated as a fault to try again.
    EXPECT_EQ(count("PUT", "/r2/parts/2"), 0u);
    EXPECT_EQ(count("POST", "/api/multipart/abort"), 3u);
    EXPECT_EQ(count("POST", "/api/multipart/complete"), 0u);
    EXPECT_TRUE(clock.sleeps().empty());
}

// Whichever part arrives first cancels the transfer. As the replies are held, the upload can end
// only by giving up on requests still under way, and it must still send its abort afterwards.
TEST_F(MultipartTest, CancellingStopsThePartsWithoutRetriesAndAborts) {
    makeFile(2 * MIB);
    server.route("PUT", "/r2/parts/*", [this](const DriveRequest&) {
        control.cancel();
        return Reply::held();  // the store says nothing until the test ends
    });
    APIError error = failedUpload(options());
    EXPECT_EQ(error.message, TRANSFER_CANCELLED);
    EXPECT_EQ(error.status, 0);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(count("POST", "/api/multipart/abort"), 1u);
    EXPECT_EQ(control.sent(), 0);
}

TEST_F(MultipartTest, RefusesOptionsThatCouldNotSendAnything) {
    makeFile(MIB);
    MultipartOptions chosen = options();
    chosen.partParallel = 0;
    EXPECT_THROW(upload(chosen), std::invalid_argument);
    // Starts from good options again, so each check has just one bad value. Both are refused
    // before any request goes out.
    chosen = options();
    chosen.partRetries = 0;
    EXPECT_THROW(upload(chosen), std::invalid_argument);
    EXPECT_TRUE(drive.log().all().empty());
}

}  // namespace
