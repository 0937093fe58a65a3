/*
 * Sends files and stretches of files to the test drive's store, then checks what arrived, which
 * error a failure gives and how many bytes the control counts. A whole file goes with a content
 * type; a part goes with the identity its file had when the range was planned, and gives back the
 * store's ETag. Both report progress to a TransferControl and can be stopped through it. An error
 * carries the HTTP status when the store refused the bytes, and 0 when the trouble lies elsewhere,
 * such as a lost connection or a changed file.
 */
#include "api/transfers.h"

#include "api/api_error.h"
#include "api/transfer_control.h"
#include "api/transport_error.h"
#include "tests/support/drive_harness.h"
#include "tests/support/recording_clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace {

class TransfersTest : public ::testing::Test {
  protected:
    std::filesystem::path file(const std::string& name, const std::string& bytes) {
        auto path = harness.dir.path() / name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its path is returned. An existing file of that name is overwritten.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Sends `bytes` as one part: the whole of a file holding them.
    std::string putPart(const std::string& bytes, const std::string& to,
                        TransferControl* control = nullptr) {
        // Written before the identity is taken below: each call rewrites part.bin, so an identity
        // from an earlier call could be out of date.
        const auto path = file("part.bin", bytes);
        return API::putPart(path,
                            {0, static_cast<std::int64_t>(bytes.size()), *API::identityOf(path)},
                            to, control);
    }

    // The error `action` throws; fails the test when it throws none.
    template <typename Action>
    static APIError failure(Action action) {
        try {
            action();
        } catch (const APIError& error) {
            // Returned by value as a plain APIError: the message and status survive, a derived
            // type would not.
            return error;
        }
        ADD_FAILURE() << "no APIError";
        // No case expects status -1, so a caller that goes on to compare the status fails there as
        // well.
        return APIError("", -1);
    }

    DriveHarness harness;
    TestDrive& drive = harness.drive;
    HttpServer& server = harness.drive.server();
};

TEST_F(TransfersTest, PutStreamsTheFileWithItsContentType) {
    // 13 bytes and 300,000 more; the control must end at 300,013. The space in the key must also
    // survive the trip through the address.
    const std::string bytes = "hello, store\n" + std::string(300'000, 'z');
    TransferControl control;
    API::put(file("a.txt", bytes), drive.objectUrl("Vezo/a b.txt"), "text/plain", &control);
    auto stored = drive.object("Vezo/a b.txt");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->body, bytes);
    EXPECT_EQ(stored->contentType, "text/plain");
    EXPECT_EQ(control.sent(), static_cast<std::int64_t>(bytes.size()));
}

TEST_F(TransfersTest, PutFailures) {
    auto path = file("a.txt", "abc");
    const std::string url = drive.objectUrl("k");
    server.script("PUT", "/r2/objects/k", {Reply::text(200, "<xml>whatever</xml>")});
    API::put(path, url, "text/plain");  // any body of a 2xx is success

    // A case without a reply must fail before any request goes out. The file address is refused
    // although libcurl can speak that scheme, and the content type with a line break because it
    // would add a header line of its own.
    const struct {
        const char* name;
        std::optional<Reply> reply;
        std::filesystem::path file;
        std::string to;
        std::string contentType;
        const char* message;
        std::int64_t status;
    } cases[] = {
        {"403", Reply::text(403, "denied"), path, url, "text/plain", "R2 refused it (403)", 403},
        {"500", Reply::empty(500), path, url, "text/plain", "R2 refused it (500)", 500},
        {"dropped", Reply::cut(3), path, url, "text/plain", "The network connection was lost.", 0},
        {"no file",
         {},
         harness.dir.path() / "missing",
         url,
         "text/plain",
         "The file could not be read.",
         0},
        {"a folder", {}, harness.dir.path(), url, "text/plain", "The file could not be read.", 0},
        {"bad address",
         {},
         path,
         "not an address",
         "text/plain",
         "The address is not a valid web address.",
         0},
        {"local file address",
         {},
         path,
         "file://" + (harness.dir.path() / "x").string(),
         "text/plain",
         "The address is not a valid web address.",
         0},
        {"header in type",
         {},
         path,
         url,
         "text/plain\r\nX-Evil: 1",
         "The content type is not valid.",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) server.script("PUT", "/r2/objects/k", {*c.reply});
        // A new control for each case, so the zero below speaks of this transfer alone.
        TransferControl control;
        APIError error = failure([&] { API::put(c.file, c.to, c.contentType, &control); });
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(control.sent(), 0);  // a failed transfer takes its bytes back
    }
    // The local file address named this path, and nothing may have been written there.
    EXPECT_FALSE(std::filesystem::exists(harness.dir.path() / "x"));
    // One success and the three cases with a reply; the other five sent nothing.
    EXPECT_EQ(drive.log().count("PUT", "/r2/objects/k"), 4u);
}

// Quotes and the weak prefix W/ are kept, and the header's name matches in either case. An empty
// ETag is still an ETag and comes back as an empty string; a missing one is an error, as
// PutPartFailures shows.
TEST_F(TransfersTest, PutPartReturnsTheETagExactlyAsSent) {
    const struct {
        const char* name;
        Reply reply;
        const char* etag;
    } cases[] = {
        {"quoted", Reply::empty(200).withHeader("ETag", "\"9b2cf535f27731c974343645a3985328\""),
         "\"9b2cf535f27731c974343645a3985328\""},
        {"lower-case name", Reply::empty(200).withHeader("etag", "\"abc\""), "\"abc\""},
        {"empty", Reply::empty(200).withHeader("ETag", ""), ""},
        {"2xx with a body", Reply::text(201, "ok").withHeader("ETag", "W/\"1\""), "W/\"1\""},
    };
    for (const auto& c : cases) {
        server.script("PUT", "/r2/parts/1", {c.reply});
        EXPECT_EQ(putPart("bytes", drive.partUrl("u", 1)), c.etag) << c.name;
    }
}

// The message gives the status, then the store's reason if the body holds one: the error field of
// JSON or the Message element of S3's XML. The terminal escape sequence in the S3 reason must not
// reach the message. A 200 without an ETag fails too, with status 0 because the store refused
// nothing.
TEST_F(TransfersTest, PutPartFailures) {
    const struct {
        const char* name;
        std::vector<Reply> replies;
        const char* message;
        std::int64_t status;
    } cases[] = {
        {"500", {Reply::empty(500)}, "R2 refused a part (500)", 500},
        // The store's reason, as the drive's store and an S3 store give it.
        {"507 with the drive's reason",
         {Reply::json(507, {{"error", "The drive is out of disk space"}})},
         "R2 refused a part (507): The drive is out of disk space",
         507},
        {"403 with an S3 reason",
         {Reply::text(403,
                      "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code>"
                      "<Message>Request has expired\x1b[31m</Message></Error>",
                      "application/xml")},
         "R2 refused a part (403): Request has expired",
         403},
        {"no ETag", {Reply::empty(200)}, "R2 sent no ETag", 0},
        {"dropped", {Reply::cut()}, "The network connection was lost.", 0},
        // Twice: a reused connection that closes unanswered is tried once more on a new one.
        {"hung up",
         {Reply::hangingUp(), Reply::hangingUp()},
         "The server closed the connection without answering.",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("PUT", "/r2/parts/1", c.replies);
        TransferControl control;
        APIError error = failure([&] { putPart("bytes", drive.partUrl("u", 1), &control); });
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, c.status);
        // The store may have read the whole part before refusing it; the count still returns to
        // zero.
        EXPECT_EQ(control.sent(), 0);
    }
}

TEST_F(TransfersTest, PutPartSendsItsBytesWithoutAContentType) {
    server.script("PUT", "/r2/parts/1", {Reply::empty(200).withHeader("ETag", "\"e\"")});
    server.script("PUT", "/r2/parts/2", {Reply::empty(200).withHeader("ETag", "\"e\"")});
    // An empty part is still a request, with a Content-Length of 0.
    putPart("", drive.partUrl("u", 1));
    // The length is given because a string built from the bare literal would end at the zero byte.
    putPart(std::string("a\0b", 3), drive.partUrl("u", 2));
    auto parts = drive.log().all();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].body, "");
    EXPECT_EQ(parts[0].header("Content-Length"), "0");
    EXPECT_EQ(parts[1].body, std::string("a\0b", 3));
    for (const auto& part : parts) EXPECT_FALSE(part.header("Content-Type"));
}

// A range is an offset, a length and the identity the file had when it was planned. Offset 3 and
// length 4 of 0123456789 send 3456; offset 10 and length 0, right at the end, send an empty part.
TEST_F(TransfersTest, PutPartSendsExactlyItsStretchAndRefusesAFileThatChanged) {
    const std::string bytes = "0123456789";
    auto path = file("f.bin", bytes);
    const API::FileIdentity planned = *API::identityOf(path);
    // Alters the plan and leaves the file alone, which looks the same to putPart: a planned size
    // of 9 against the real 10 is a file that has grown.
    const auto changed = [&](auto change) {
        API::FileIdentity other = planned;
        change(other);
        return other;
    };
    for (const char* part : {"/r2/parts/1", "/r2/parts/2"}) {
        server.script("PUT", part, {Reply::empty(200).withHeader("ETag", "\"e\"")});
    }
    TransferControl control;
    API::putPart(path, {3, 4, planned}, drive.partUrl("u", 1), &control);
    API::putPart(path, {10, 0, planned}, drive.partUrl("u", 2), &control);
    auto sent = drive.log().matching("PUT", "/r2/parts/1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "3456");
    EXPECT_EQ(drive.log().matching("PUT", "/r2/parts/2").at(0).body, "");
    EXPECT_EQ(control.sent(), 4);

    // The last case has the right identity but asks for bytes 8 to 11 of a file that ends after
    // byte 9.
    const struct {
        const char* name;
        API::FileRange range;
        const char* message;
    } cases[] = {
        {"grown", {0, 4, changed([](auto& file) { file.size = 9; })}, API::FILE_CHANGED},
        {"shrunk", {0, 4, changed([](auto& file) { file.size = 11; })}, API::FILE_CHANGED},
        {"written since", {0, 4, changed([](auto& file) { ++file.mtimeNs; })}, API::FILE_CHANGED},
        {"replaced", {0, 4, changed([](auto& file) { ++file.inode; })}, API::FILE_CHANGED},
        {"ends inside the range", {8, 4, planned}, API::FILE_CHANGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        APIError error =
            failure([&] { API::putPart(path, c.range, drive.partUrl("u", 3), &control); });
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, 0);
    }
    // A file that is gone is reported as unreadable, not as changed.
    APIError missing = failure([&] {
        API::putPart(harness.dir.path() / "gone", {0, 1, planned}, drive.partUrl("u", 3), &control);
    });
    EXPECT_EQ(missing.message, API::FILE_UNREADABLE);
    // The same control served the good parts and the failures: a failure takes back its own bytes
    // and leaves the 4 sent earlier.
    EXPECT_EQ(control.sent(), 4);
}

TEST_F(TransfersTest, ACancelledControlStopsTransfers) {
    TransferControl control;
    control.cancel();
    APIError before = failure([&] { putPart("bytes", drive.partUrl("u", 1), &control); });
    EXPECT_EQ(before.message, TRANSFER_CANCELLED);
    EXPECT_EQ(before.status, 0);
    EXPECT_TRUE(drive.log().all().empty());  // no new transfer starts

    // Cancelling while the store says nothing ends the transfer well before any stall limit.
    TransferControl running;
    // The handler cancels once the request has reached the server, and the held reply then keeps
    // the transfer waiting, so nothing but the cancel can end it.
    server.route("PUT", "/r2/objects/slow", [&running](const DriveRequest&) {
        running.cancel();
        return Reply::held();
    });
    APIError during = failure(
        [&] { API::put(file("a.txt", "abc"), drive.objectUrl("slow"), "text/plain", &running); });
    EXPECT_EQ(during.message, TRANSFER_CANCELLED);
    EXPECT_EQ(running.sent(), 0);
}

// A request that must not be cut off at once after a cancel (an upload's start) waits its grace,
// counted from when it first finds the cancel, and no longer.
TEST(TransferControl, AFollowerIsCancelledItsGraceAfterItFindsItsParentCancelled) {
    RecordingClock clock(100);
    TransferControl parent;
    TransferControl follower(parent, 0.5, clock);
    EXPECT_FALSE(follower.cancelled());
    // Longer than the grace, so a grace counted from the follower's construction would already be
    // over.
    clock.advance(10);
    parent.cancel();
    // This question starts the grace: the follower learns of the cancel by being asked, not at the
    // moment the parent is cancelled.
    EXPECT_FALSE(follower.cancelled()) << "found now";
    clock.advance(0.25);
    EXPECT_FALSE(follower.cancelled());
    // Two steps of 0.25 make exactly 0.5 in binary, and reaching the grace is enough to count as
    // cancelled.
    clock.advance(0.25);
    EXPECT_TRUE(follower.cancelled());

    TransferControl other;
    TransferControl cancelledItself(other, 0.5, clock);
    // A follower's own cancel has no grace and does not pass up to its parent.
    cancelledItself.cancel();
    EXPECT_TRUE(cancelledItself.cancelled());
    EXPECT_FALSE(other.cancelled());
}

}  // namespace
