// The client and its presigned addresses against a real S3-compatible store (the throwaway Ceph
// cluster that ctest starts). Every test works under a prefix of its own.
#include "drive/s3/s3_client.h"
#include "tests/s3/ceph_env.h"
#include "tests/s3/plain_http.h"
#include "tests/s3/shifted_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using namespace s3;
using plain_http::send;

// RGW refuses a part other than the last under 5 MiB.
const std::string FULL_PART(5 * 1024 * 1024, 'p');

// Each test has the client sign an address, sends the request to it over plain HTTP as an outside
// program would, then asks the client what the store now holds. So the signing and the client's
// own calls check each other.
class S3Store : public testing::Test {
  protected:
    void SetUp() override {
        config_ = ceph_env::config();  // throws, and so fails the test, without a cluster
        client_ = std::make_unique<S3Client>(config_);
        std::random_device random;
        // The test's name and a random number keep runs on the same bucket apart. The tests that
        // count listed objects rely on finding nothing under the prefix but their own.
        prefix_ = std::string("t/") +
                  testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                  std::to_string(random()) + "/";
    }

    // The content type is signed into the address, so the request has to send the very same header
    // or the store answers 403. The key is returned even if the put failed: a fatal ASSERT can't
    // be used in a function that returns a value.
    std::string putObject(const std::string& name, const std::string& body,
                          const std::string& type = "text/plain") {
        const std::string key = prefix_ + name;
        const auto reply =
            send("PUT", client_->presignPut(key, type, 300), body, {"Content-Type: " + type});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return key;
    }

    // Sends parts (as the program would, to presigned addresses) and returns what to complete.
    std::vector<CompletedPart> sendParts(const std::string& key, const std::string& uploadId,
                                         const std::vector<std::string>& parts) {
        std::vector<CompletedPart> done;
        for (size_t i = 0; i < parts.size(); ++i) {
            // S3 numbers parts from 1, so parts[0] goes up as part 1.
            const auto number = static_cast<std::int64_t>(i + 1);
            const auto reply =
                send("PUT", client_->presignPart(key, uploadId, number, 3600), parts[i]);
            EXPECT_EQ(reply.status, 200) << reply.body;
            // The ETag is kept exactly as the header gave it, quotes included, since the
            // completion must name each part by it.
            done.push_back({number, reply.header("etag")});
        }
        return done;
    }

    // Searches what a single listing call returns, which is enough for the one or two uploads a
    // test opens under its prefix. Gives nullopt once the upload is completed or aborted.
    std::optional<PendingUpload> pending(const std::string& uploadId) {
        for (const auto& upload : client_->listPendingUploads(prefix_).uploads) {
            if (upload.uploadId == uploadId) return upload;
        }
        return std::nullopt;
    }

    // Kept beside the client so that a test can copy it, change one setting and build a second
    // client that differs in that alone.
    S3Config config_;
    std::unique_ptr<S3Client> client_;
    std::string prefix_;
};

TEST_F(S3Store, PresignedPutThenGetWithItsDisposition) {
    // The space, the non-ASCII letter, the parentheses and the plus must be encoded alike in the
    // address and in what is signed, while the slashes stay separators. A slip gives a 403 or an
    // object under another key, which headObject would then miss.
    const std::string key = prefix_ + "a b/ü (2)+x.txt";
    const auto put = send("PUT", client_->presignPut(key, "text/plain; charset=utf-8", 300),
                          "hello", {"Content-Type: text/plain; charset=utf-8"});
    ASSERT_EQ(put.status, 200) << put.body;

    const auto head = client_->headObject(key);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size, 5);
    EXPECT_EQ(head->contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(head->etag, put.header("etag"));
    EXPECT_GT(head->lastModified, 0);

    // This travels as a query value and must come back unchanged as a header. Its own percent
    // signs need encoding again: %C3 has to be sent as %25C3, or the store would answer with the
    // decoded letter.
    const std::string disposition = "attachment; filename=\"u (2)+x.txt\"; filename*=UTF-8''%C3%BC";
    const auto get = send("GET", client_->presignGet(key, disposition, 300));
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "hello");
    EXPECT_EQ(get.header("content-disposition"), disposition);
}

// Each case takes a request that would be accepted and spoils one thing in the address, its
// signing or the headers, so a 403 can be put down to that one change.
TEST_F(S3Store, TamperedPresignedAddressesAreRefused) {
    const std::string stored = putObject("stored.txt", "kept");
    const std::string uploadId = client_->createMultipartUpload(prefix_ + "big", "video/mp4");

    S3Config foreign = config_;
    // The access key id stays the same, so the store finds the user and refuses the signature, not
    // an unknown key.
    foreign.credentials.secretAccessKey += "x";
    const S3Client otherKey(foreign);
    // Two hours behind: an address signed by this clock for 60 seconds ran out 7140 seconds ago.
    const ShiftedClock past(-7200);
    const S3Client earlier(config_, past);

    // Fails the test if the text isn't in the address; otherwise an unaltered address would be
    // sent and the case would test nothing.
    const auto replace = [](std::string url, const std::string& from, const std::string& to) {
        const auto at = url.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? url : url.replace(at, from.size(), to);
    };
    const std::string target = prefix_ + "new.txt";
    const std::string goodPut = client_->presignPut(target, "text/plain", 300);
    const std::string plain = "Content-Type: text/plain";

    struct Case {
        const char* name;
        std::function<plain_http::Reply()> request;
    };
    const Case cases[] = {
        {"tampered signature",
         [&] {
             std::string url = goodPut;
             // Picks a digit that surely differs from the last one: 0 becomes 1, anything else
             // becomes 0.
             url.back() = url.back() == '0' ? '1' : '0';
             return send("PUT", url, "x", {plain});
         }},
        {"signed with another secret",
         [&] { return send("PUT", otherKey.presignPut(target, "text/plain", 300), "x", {plain}); }},
        {"sent to another object key",
         [&] { return send("PUT", replace(goodPut, "/new.txt?", "/other.txt?"), "x", {plain}); }},
        {"another content type",
         [&] { return send("PUT", goodPut, "x", {"Content-Type: text/html"}); }},
        {"expired",
         [&] { return send("PUT", earlier.presignPut(target, "text/plain", 60), "x", {plain}); }},
        {"changed disposition",
         [&] {
             const std::string url = client_->presignGet(stored, "inline", 300);
             return send("GET", replace(url, "disposition=inline", "disposition=attachment"));
         }},
        {"changed part number",
         [&] {
             // The upload is really open, so the refusal can't come from a missing upload.
             const std::string url = client_->presignPart(prefix_ + "big", uploadId, 1, 300);
             return send("PUT", replace(url, "partNumber=1&", "partNumber=2&"), "x");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request().status, 403);
    }
    // Checked before the late put below, which does store an object under this key.
    EXPECT_FALSE(client_->headObject(target));
    EXPECT_FALSE(client_->headObject(prefix_ + "other.txt"));
    // The expired address was refused for its age alone: signed as early, but valid for longer,
    // it is accepted.
    const auto late = send("PUT", earlier.presignPut(target, "text/plain", 3 * 3600), "x", {plain});
    // Valid for 10800 seconds and signed 7200 ago, it still has about an hour left.
    EXPECT_EQ(late.status, 200) << late.body;
    client_->abortMultipartUpload(prefix_ + "big", uploadId);
}

TEST_F(S3Store, MultipartUploadCompletesInPartOrder) {
    const std::string key = prefix_ + "big.bin";
    const std::string uploadId = client_->createMultipartUpload(key, "application/x-test");
    const auto parts = sendParts(key, uploadId, {FULL_PART, "last"});
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].etag.front(), '"');
    client_->completeMultipartUpload(key, uploadId, parts);

    const auto head = client_->headObject(key);
    ASSERT_TRUE(head);
    // 5242880 bytes and the 4 of "last".
    EXPECT_EQ(head->size, static_cast<std::int64_t>(FULL_PART.size() + 4));
    EXPECT_EQ(head->contentType, "application/x-test");
    const auto get = send("GET", client_->presignGet(key, "inline", 60));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 5 MiB bodies on a failure.
    EXPECT_TRUE(get.body == FULL_PART + "last");
    EXPECT_FALSE(pending(uploadId));
}

TEST_F(S3Store, AbortLeavesNoUploadBehind) {
    const std::string key = prefix_ + "dropped.bin";
    const std::string uploadId = client_->createMultipartUpload(key, "application/octet-stream");
    sendParts(key, uploadId, {FULL_PART});
    const auto open = pending(uploadId);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->key, key);
    EXPECT_TRUE(client_->uploadExists(key, uploadId));
    // An hour's tolerance allows for the store's clock differing from this machine's, yet still
    // catches a wrong unit or time zone.
    EXPECT_NEAR(open->initiated, platform::systemClock().now(), 3600);

    client_->abortMultipartUpload(key, uploadId);
    EXPECT_FALSE(pending(uploadId));
    EXPECT_FALSE(client_->uploadExists(key, uploadId));
    EXPECT_FALSE(client_->headObject(key));
    // A part address signed for the upload is useless once it is gone.
    const auto late = send("PUT", client_->presignPart(key, uploadId, 2, 300), "x");
    // The signature is still good, hence 404 for the missing upload and not 403.
    EXPECT_EQ(late.status, 404);
}

TEST_F(S3Store, CompleteWithAWrongETagIsRefusedAndStoresNothing) {
    const std::string key = prefix_ + "wrong.bin";
    const std::string uploadId = client_->createMultipartUpload(key, "application/octet-stream");
    auto parts = sendParts(key, uploadId, {FULL_PART, "end"});
    // Quoted like a real ETag, but not the one the store gave for part 2.
    parts[1].etag = "\"00000000000000000000000000000000\"";
    try {
        client_->completeMultipartUpload(key, uploadId, parts);
        ADD_FAILURE() << "the store joined parts with a wrong ETag";
    } catch (const S3Error& error) {
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.code, "InvalidPart");
    }
    EXPECT_FALSE(client_->headObject(key));
    // A refused completion leaves the upload open, so it has to be aborted here.
    client_->abortMultipartUpload(key, uploadId);
}

TEST_F(S3Store, ListsByPagesAndDeletes) {
    // Stored out of order on purpose, as the store lists keys sorted: a.txt, b.txt, sub/c.txt.
    // Each body is its own name, so a.txt has 5 bytes.
    for (const char* name : {"b.txt", "a.txt", "sub/c.txt"}) putObject(name, name);

    const Listing first = client_->listObjects({.prefix = prefix_, .maxKeys = 2});
    ASSERT_EQ(first.objects.size(), 2u);
    EXPECT_EQ(first.objects[0].key, prefix_ + "a.txt");
    EXPECT_EQ(first.objects[0].size, 5);
    EXPECT_GT(first.objects[0].lastModified, 0);
    // Fatal, because an empty token would make the next call start again from the first page.
    ASSERT_FALSE(first.nextToken.empty());
    const Listing second = client_->listObjects(
        {.prefix = prefix_, .continuationToken = first.nextToken, .maxKeys = 2});
    ASSERT_EQ(second.objects.size(), 1u);
    EXPECT_EQ(second.objects[0].key, prefix_ + "sub/c.txt");
    EXPECT_TRUE(second.nextToken.empty());

    client_->deleteObject(prefix_ + "b.txt");
    // Deleting a key that doesn't exist counts as success in S3, so this must not throw.
    client_->deleteObject(prefix_ + "never-was.txt");
    EXPECT_FALSE(client_->headObject(prefix_ + "b.txt"));
    EXPECT_EQ(client_->listObjects({.prefix = prefix_}).objects.size(), 2u);
    // Keys with a further slash after the prefix are rolled up: sub/c.txt appears only as the
    // folder sub/.
    const Listing rolled = client_->listObjects({.prefix = prefix_, .folders = true});
    ASSERT_EQ(rolled.objects.size(), 1u);
    EXPECT_EQ(rolled.objects[0].key, prefix_ + "a.txt");
    EXPECT_EQ(rolled.folders, std::vector<std::string>{prefix_ + "sub/"});
    // The listing starts behind the given key, so a.txt itself is left out.
    const Listing after =
        client_->listObjects({.prefix = prefix_, .startAfter = prefix_ + "a.txt"});
    ASSERT_EQ(after.objects.size(), 1u);
    EXPECT_EQ(after.objects[0].key, prefix_ + "sub/c.txt");
}

TEST_F(S3Store, FailuresNameTheCallAndNoSecret) {
    S3Config foreign = config_;
    foreign.credentials.secretAccessKey = "not-the-secret";
    try {
        S3Client(foreign).listObjects({.prefix = prefix_});
        ADD_FAILURE() << "a call with the wrong secret was accepted";
    } catch (const S3Error& error) {
        EXPECT_EQ(error.status, 403);
        EXPECT_EQ(error.code, "SignatureDoesNotMatch");
        // The whole text is compared, so anything added to the message, a key or an address, fails
        // the test.
        EXPECT_EQ(std::string(error.what()),
                  "The object store refused ListObjectsV2 (SignatureDoesNotMatch, 403)");
    }

    try {
        client_->abortMultipartUpload(prefix_ + "none", "2~no-such-upload");
        ADD_FAILURE() << "aborting an unknown upload succeeded";
    } catch (const S3Error& error) {
        EXPECT_EQ(error.status, 404);
    }

    // A closed port: the endpoint of a store that is down.
    S3Config down = config_;
    down.endpoint = "http://127.0.0.1:1";
    try {
        // headObject answers a missing object with an empty result, so a store that can't be
        // reached must throw instead, or it would pass for a missing object.
        S3Client(down).headObject("k");
        ADD_FAILURE() << "an unreachable store answered";
    } catch (const S3Error& error) {
        // Zero stands for no HTTP answer at all.
        EXPECT_EQ(error.status, 0);
        EXPECT_EQ(std::string(error.what()).find(config_.credentials.secretAccessKey),
                  std::string::npos);
    }
}

}  // namespace
