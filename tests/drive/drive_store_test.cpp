// The drive's object store over real HTTP: signed PUTs, multipart uploads, links, and what
// is left on disk when transfers fail.
#include "tests/drive/drive_fixture.h"

#include "drive/auth/signing.h"
#include "drive/common/limits.h"
#include "drive/local/body_file.h"
#include "main/settings.h"
#include "platform/base64.h"
#include "platform/crc32c.h"
#include "platform/hex.h"
#include "platform/md5.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The expected ETag of a body. The digest is taken with OpenSSL directly, not with platform::md5,
// so an error in that helper would not hide in both sides of the comparison. The double quotes
// belong to the ETag's syntax and are part of what the tests compare.
std::string md5Quoted(const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    // EVP_Digest sets this to the digest's real size, 16 bytes for MD5, so only those bytes of the
    // larger buffer become the 32 hex digits.
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_md5(), nullptr);
    return "\"" + platform::hex(std::string_view(reinterpret_cast<const char*>(out), length)) +
           "\"";
}

// Counts regular files at every depth; folders add nothing. A folder that does not exist makes the
// iterator throw, so callers name one that must still be there.
std::size_t filesUnder(const fs::path& dir) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        count += entry.is_regular_file();
    return count;
}

// Sends the start of a request on a raw connection and leaves it open; the drive sees a client
// that went away once the returned connection is closed.
int startRequest(int port, const std::string& head, const std::string& someBody) {
    // The caller owns the descriptor and must close it; that close is what the drive sees as the
    // client going away.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function and
    // this one must hand back the descriptor.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string bytes = head + someBody;
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return fd;
}

// Every test here begins signed in. The session headers go with the API calls, while the PUTs of
// the helpers and tests go without them, since the signed address alone must be enough to store
// something.
class StoreTest : public DriveTest {
  protected:
    // The base class is built before this member, so the fixture is constructed by the time
    // signIn() runs.
    StoreTest() : session_(signIn()) {}

    // Starts an upload in the drop prefix and returns the answer, whose key, uploadId and urls the
    // other helpers take. A refused start is recorded as a failure, but the test goes on with
    // whatever body came back.
    json startUpload(const std::string& name, int parts) {
        auto answer = post("/api/multipart/start",
                           {{"prefix", DROP_PREFIX},
                            {"name", name},
                            {"parts", parts},
                            {"contentType", "application/zip"}},
                           session_);
        EXPECT_EQ(answer->status, 200) << answer->body;
        return bodyOf(answer);
    }

    // PUTs a part and returns the ETag of the answer.
    std::string putPart(const json& upload, int number, const std::string& bytes) {
        // Parts are numbered from 1 and the addresses are indexed from 0: part 3 goes to urls[2].
        auto answer = put(upload["urls"][number - 1], bytes);
        EXPECT_EQ(answer->status, 200) << answer->body;
        return answer->get_header_value("ETag");
    }

    // Returns the raw answer without checking it, because tests use this for completions that must
    // be refused as well as for those that must succeed.
    httplib::Result complete(const json& upload, const json& parts) {
        return post("/api/multipart/complete",
                    {{"key", upload["key"]}, {"uploadId", upload["uploadId"]}, {"parts", parts}},
                    session_);
    }

    // Only builds the path. Tests check it both for being there while an upload is open and for
    // being gone after it is completed, aborted or swept.
    fs::path uploadDir(const json& upload) const {
        return dataDir() / "drive" / "uploads" / std::string(upload["uploadId"]);
    }

    httplib::Headers session_;
};

// The refused requests come first and the good one after them on the same address, so this also
// shows that a refusal does not use the address up.
TEST_F(StoreTest, StoresAWholeFileOnlyThroughItsOwnSignedAddress) {
    json entry = signFile(session_, "a.txt", "text/plain");
    std::string url = entry["url"];
    std::string key = entry["key"];
    // The signature is the last parameter of the address, so everything after "&s=" belongs to it.
    std::string signature = url.substr(url.find("&s=") + 3);
    // Swaps the first character of the signature for one that surely differs: an 'A' becomes 'B',
    // anything else becomes 'A'. The length stays the same, so only the value is wrong.
    std::string tampered = url.substr(0, url.size() - signature.size()) +
                           (signature[0] == 'A' ? "B" : "A") + signature.substr(1);
    // A genuine query moved to another file name: the signature has to cover the key and not just
    // the parameters.
    std::string otherKey = server().publicUrl() + "put/Vezo/b.txt" + url.substr(url.find('?'));

    struct Case {
        std::string url;
        std::string contentType;
        const char* error;
    };
    // The last two cases send the untouched address with a content type other than the signed one.
    // Even an added charset counts as a difference.
    const Case refused[] = {
        {tampered, "text/plain", "The address's signature does not match the request"},
        {otherKey, "text/plain", "The address's signature does not match the request"},
        {url, "text/html", "The address's signature does not match the request"},
        {url, "text/plain; charset=utf-8", "The address's signature does not match the request"},
    };
    for (const Case& c : refused) {
        auto answer = put(c.url, "hello", c.contentType);
        EXPECT_EQ(answer->status, 403) << c.url << " " << c.contentType;
        EXPECT_EQ(bodyOf(answer)["error"], c.error);
    }
    // Neither the key that was signed nor the one the moved query named may have come into being.
    EXPECT_FALSE(server().store().find(key));
    EXPECT_FALSE(server().store().find("Vezo/b.txt"));

    auto stored = put(url, "hello", "text/plain");
    ASSERT_EQ(stored->status, 200);
    EXPECT_EQ(stored->get_header_value("ETag"), md5Quoted("hello"));
    // The same address twice never replaces what was stored.
    auto again = put(url, "other", "text/plain");
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(get(local(linkTo(session_, key)))->body, "hello");

    json late = signFile(session_, "late.txt", "text/plain");
    // One second past the lifetime of the address. The answer is 403 like a bad signature, so the
    // error text is what tells the two apart.
    clock_.advance(drive::PUT_ADDRESS_SECONDS + 1);
    auto expired = put(late["url"], "hello", "text/plain");
    EXPECT_EQ(expired->status, 403);
    EXPECT_EQ(bodyOf(expired)["error"], "The address has expired");
}

// Every refused completion must leave the parts as they are, because the good completion at the
// end uses the same upload without sending anything again.
TEST_F(StoreTest, JoinsAMultipartUploadOnlyWhenEveryPartIsThereInOrder) {
    json upload = startUpload("big.zip", 3);
    EXPECT_EQ(upload["key"], "Vezo/big.zip");
    ASSERT_EQ(upload["urls"].size(), 3u);
    const std::string bytes[] = {std::string(70000, 'a'), std::string(70000, 'b'), "end"};
    std::string etags[3];
    // Sent as 3, 1, 2, so the joined object can only come out right if the drive orders by part
    // number and not by arrival.
    for (int part : {3, 1, 2}) etags[part - 1] = putPart(upload, part, bytes[part - 1]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(etags[i], md5Quoted(bytes[i]));

    auto entry = [&](int number, const std::string& etag) {
        return json{{"partNumber", number}, {"etag", etag}};
    };
    struct Case {
        const char* what;
        json parts;
        const char* error;
    };
    // The first case gives part 2 the valid ETag of part 1, so an ETag has to match its own part
    // and not just some part. The last one gives text shaped like a path, which must be treated as
    // an ETag that does not match.
    const Case refused[] = {
        {"wrong ETag",
         {entry(1, etags[0]), entry(2, etags[0]), entry(3, etags[2])},
         "Part 2 does not match its ETag"},
        // The part-list rules are checked as a table on their own; one here shows they apply.
        {"missing last part", {entry(1, etags[0]), entry(2, etags[1])}, "Part 3 is missing"},
        {"not an ETag",
         {entry(1, etags[0]), entry(2, "\"../../secret\""), entry(3, etags[2])},
         "Part 2 does not match its ETag"},
    };
    for (const Case& c : refused) {
        auto answer = complete(upload, c.parts);
        EXPECT_EQ(answer->status, 400) << c.what;
        EXPECT_EQ(bodyOf(answer)["error"], c.error) << c.what;
        EXPECT_FALSE(server().store().find(upload["key"])) << c.what;
    }

    auto done = complete(upload, {entry(1, etags[0]), entry(2, etags[1]), entry(3, etags[2])});
    ASSERT_EQ(done->status, 200) << done->body;
    EXPECT_EQ(bodyOf(done)["key"], "Vezo/big.zip");
    // Reads the object through a link, which checks the joined bytes as a recipient gets them.
    EXPECT_EQ(get(local(linkTo(session_, upload["key"])))->body, bytes[0] + bytes[1] + bytes[2]);
    EXPECT_FALSE(fs::exists(uploadDir(upload)));
    // The address was good for this upload before, but completing ended the upload, so a late part
    // finds nothing to join.
    EXPECT_EQ(put(upload["urls"][0], "late")->status, 404);
}

// The digest headers of a body, as a client sends them.
httplib::Headers crcOf(const std::string& bytes) {
    // The checksum starts from 0 and covers the whole body; the header carries it in base64.
    return {{"x-amz-checksum-crc32c",
             platform::crc32cBase64(platform::crc32c(0, bytes.data(), bytes.size()))}};
}
// The same digest as in the ETag, but in base64, as Content-MD5 requires, where the ETag has hex.
httplib::Headers md5Of(const std::string& bytes) {
    return {{"Content-MD5", platform::base64(platform::md5(bytes))}};
}

// Covers whole files first and multipart parts after them, each with a wrong digest before the
// right one on the same address.
TEST_F(StoreTest, KeepsABodyOnlyWhenItMatchesTheDigestSentWithIt) {
    // Posts the request itself instead of using signFile, because the answer's "digest" field,
    // which names the checksum a client should send, is checked too.
    auto signing = post(
        "/api/upload-urls",
        {{"prefix", DROP_PREFIX}, {"files", {{{"name", "a.txt"}, {"contentType", "text/plain"}}}}},
        session_);
    EXPECT_EQ(bodyOf(signing)["digest"], "crc32c");
    const json entry = bodyOf(signing)["files"][0];
    // A damaged body keeps nothing, and its address may be used again by the body as it was.
    for (const httplib::Headers& wrong : {crcOf("hellO"), md5Of("hellO")}) {
        // The digest is that of "hellO" and the body is "hello": a single letter of difference
        // must be enough for a refusal, with either kind of digest.
        auto refused = put(entry["url"], "hello", "text/plain", wrong);
        EXPECT_EQ(refused->status, 400) << refused->body;
        EXPECT_EQ(bodyOf(refused)["code"], "BadDigest");
        EXPECT_THAT(bodyOf(refused)["error"].get<std::string>(), HasSubstr("does not match"));
        EXPECT_FALSE(server().store().find(entry["key"]));
        // Waits for the count to reach zero instead of reading it once, so the check holds even if
        // the temporary file is released just after the answer went out.
        EXPECT_TRUE(server().store().temps().waitUntilInUse(0, 10));
    }
    httplib::Headers both = crcOf("hello");
    // With both headers present, both are right here, and the body must be accepted.
    both.merge(md5Of("hello"));
    ASSERT_EQ(put(entry["url"], "hello", "text/plain", both)->status, 200);
    // A recipient can check what a link serves by the digest of the whole content.
    const auto served = get(local(linkTo(session_, entry["key"])));
    EXPECT_EQ(served->body, "hello");
    // The colons around the base64 are how a header of this kind marks a byte sequence; they are
    // not part of the digest.
    EXPECT_EQ(served->get_header_value("Repr-Digest"),
              "crc32c=:" + platform::crc32cBase64(platform::crc32c(0, "hello", 5)) + ":");

    json upload = startUpload("big.zip", 2);
    EXPECT_EQ(upload["digest"], "crc32c");
    const std::string bytes[] = {std::string(70000, 'a'), "end"};
    // Part 1's body with the checksum of part 2's body. The loop below then sends part 1 properly
    // to the same address.
    auto damaged = put(upload["urls"][0], bytes[0], "", crcOf(bytes[1]));
    EXPECT_EQ(damaged->status, 400);
    EXPECT_EQ(bodyOf(damaged)["code"], "BadDigest");
    std::vector<std::string> etags;
    for (int part : {1, 2}) {
        auto stored = put(upload["urls"][part - 1], bytes[part - 1], "", crcOf(bytes[part - 1]));
        ASSERT_EQ(stored->status, 200) << stored->body;
        etags.push_back(stored->get_header_value("ETag"));
        // The first part's digest is taken again from its bytes on disk after a restart.
        if (part == 1) restart();
    }
    // What completes is the object of the parts whose digests were checked, in their order.
    auto done = complete(
        upload, {{{"partNumber", 1}, {"etag", etags[0]}}, {{"partNumber", 2}, {"etag", etags[1]}}});
    ASSERT_EQ(done->status, 200) << done->body;
    // The ETag of a joined object is derived from the ETags of its parts, in order, and not from
    // the MD5 of the whole content. The helper returns it without the quotes.
    EXPECT_EQ(bodyOf(done)["etag"], "\"" + *platform::multipartEtag(etags) + "\"");
    const auto joined = get(local(linkTo(session_, upload["key"])));
    EXPECT_EQ(joined->body, bytes[0] + bytes[1]);
    // The digest served for the joined object must equal one computed in a single pass over all of
    // its bytes, although it was uploaded in parts with a restart between them.
    EXPECT_EQ(
        joined->get_header_value("Repr-Digest"),
        "crc32c=:" +
            platform::crc32cBase64(platform::crc32c(0, joined->body.data(), joined->body.size())) +
            ":");
}

// The bytes the files under a folder take on disk.
std::int64_t diskUseUnder(const fs::path& dir) {
    // Counts allocated blocks and not file lengths. st_blocks is in units of 512 bytes whatever
    // the file system's own block size is. Folders count too, and a file with two hard links below
    // the folder counts twice.
    std::int64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat info {};
        // lstat measures a symbolic link itself and not its target. An entry that can no longer be
        // read adds nothing.
        if (::lstat(entry.path().c_str(), &info) == 0) bytes += info.st_blocks * 512;
    }
    return bytes;
}

// Parts are large enough here that copying them would show clearly in the disk use: four parts of
// 16 MiB make 64 MiB.
TEST_F(StoreTest, CompletesALargeUploadInPlaceAndServesItsPartsAsOne) {
    constexpr std::size_t PART = 16 << 20;
    json upload = startUpload("large.zip", 4);
    std::string bytes;
    json parts = json::array();
    for (int number = 1; number <= 4; ++number) {
        // Each part has a filler letter of its own, 'b' to 'e', and starts with its number as a
        // digit. Swapped parts or a boundary off by one byte therefore change the content.
        std::string part(PART, static_cast<char>('a' + number));
        part[0] = static_cast<char>('0' + number);
        // A part sent again replaces the first body sent for it.
        if (number == 2) putPart(upload, number, "an earlier body");
        parts.push_back({{"partNumber", number}, {"etag", putPart(upload, number, part)}});
        bytes += part;
    }
    // Part 2 was sent twice, so a count of five also shows that its first body left no file
    // behind.
    EXPECT_EQ(filesUnder(uploadDir(upload)), 5u);  // its description and one file per part

    // Measured after the parts have arrived, so the difference is only what completing adds. Less
    // than 1 MiB is allowed for bookkeeping, far below the size of one part.
    std::int64_t before = diskUseUnder(dataDir());
    auto done = complete(upload, parts);
    ASSERT_EQ(done->status, 200) << done->body;
    EXPECT_LT(diskUseUnder(dataDir()) - before, 1 << 20) << "the parts were copied";
    EXPECT_FALSE(fs::exists(uploadDir(upload)));

    // The object must be readable from what is on disk, not only from what the completing server
    // held in memory.
    restart();
    std::string url = local(linkTo(session_, upload["key"]));
    auto whole = get(url);
    ASSERT_EQ(whole->status, 200);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 64 MiB strings on a failure.
    EXPECT_TRUE(whole->body == bytes) << "the object's bytes differ";
    auto head = client().Head(url.c_str());
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(bytes.size()));
    // Each range asks for six bytes. From PART - 3 it takes three bytes of part 1 and three of
    // part 2; from 3 * PART - 1 it takes one of part 3 and five of part 4. From 4 * PART - 2 only
    // two bytes remain, so the range is cut at the end, just as substr cuts the expected text.
    for (std::size_t first : {PART - 3, 3 * PART - 1, 4 * PART - 2}) {
        auto range = get(
            url, {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + 5)}});
        EXPECT_EQ(range->status, 206) << first;
        EXPECT_EQ(range->body, bytes.substr(first, 6)) << first;
    }

    ASSERT_EQ(post("/api/delete", {{"key", upload["key"]}}, session_)->status, 200);
    // Deleting the object must remove every file that held its parts, not just the entry that
    // names them.
    EXPECT_EQ(filesUnder(dataDir() / "drive" / "objects"), 0u);
    EXPECT_EQ(get(url)->status, 404);
}

// Part 2 is never sent before the abort, so its address is still unused when it is tried
// afterwards.
TEST_F(StoreTest, AbortDiscardsTheUploadAndItsKey) {
    json upload = startUpload("big.zip", 2);
    putPart(upload, 1, "first");
    auto aborted = post("/api/multipart/abort",
                        {{"key", upload["key"]}, {"uploadId", upload["uploadId"]}}, session_);
    EXPECT_EQ(aborted->status, 200);
    EXPECT_FALSE(fs::exists(uploadDir(upload)));

    auto late = put(upload["urls"][1], "second");
    EXPECT_EQ(late->status, 404);
    EXPECT_EQ(bodyOf(late)["error"], "No such upload");
    // A 404 and not a 400: the upload is gone, and the empty part list is not what is being
    // refused.
    EXPECT_EQ(complete(upload, json::array())->status, 404);
    // The name comes back without a number, so the aborted upload no longer holds the key.
    EXPECT_EQ(startUpload("big.zip", 1)["key"], "Vezo/big.zip");
}

// The stored file is an HTML page with a script, the case where the headers matter most: a stored
// page may be shown inline, but must not run as part of the drive's own site.
TEST_F(StoreTest, ServesLinksWithRangesHeadAndASandbox) {
    const std::string page = "<script>alert(document.cookie)</script>";
    std::string key = storeFile(session_, "page.html", page, "text/html");
    std::string url = linkTo(session_, key);

    auto whole = get(local(url));
    ASSERT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, page);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(whole->get_header_value("Content-Length"), std::to_string(page.size()));
    EXPECT_EQ(whole->get_header_value("ETag"), md5Quoted(page));
    EXPECT_EQ(whole->get_header_value("X-Content-Type-Options"), "nosniff");
    // A sandbox policy gives the page an origin of its own and blocks its scripts unless the
    // policy allows them. Only the start is checked, since other directives follow.
    EXPECT_THAT(whole->get_header_value("Content-Security-Policy"),
                ::testing::StartsWith("sandbox;"));
    EXPECT_EQ(whole->get_header_value("Content-Disposition"),
              "inline; filename=\"page.html\"; filename*=UTF-8''page.html");
    // The last argument "0" asks for a link that downloads the file instead of showing it.
    EXPECT_THAT(get(local(linkTo(session_, key, "0")))->get_header_value("Content-Disposition"),
                ::testing::StartsWith("attachment;"));

    auto head = client().Head(local(url).c_str());
    EXPECT_EQ(head->status, 200);
    // HEAD announces the full length although it sends no body.
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(page.size()));
    EXPECT_EQ(head->body, "");

    // Both ends of a range are included: "<script>" fills bytes 0 to 7, so 8-12 is the five
    // letters of "alert".
    auto part = get(local(url), {{"Range", "bytes=8-12"}});
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "alert");
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 8-12/" + std::to_string(page.size()));
    auto past = get(local(url), {{"Range", "bytes=1000-"}});
    EXPECT_EQ(past->status, 416);
    EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */" + std::to_string(page.size()));
    // If-Range names an ETag the object does not have, so the range is ignored and the whole
    // object comes with a 200. Otherwise a client could join pieces of two different contents.
    EXPECT_EQ(get(local(url), {{"Range", "bytes=8-12"}, {"If-Range", "\"old\""}})->status, 200);

    // An empty object is a normal one: a 200 with length 0, not an error.
    std::string empty = storeFile(session_, "empty.txt", "");
    auto nothing = get(local(linkTo(session_, empty)));
    EXPECT_EQ(nothing->status, 200);
    EXPECT_EQ(nothing->get_header_value("Content-Length"), "0");
}

// Tells apart the ways a link can fail: 403 when the signature does not fit, 404 when it fits but
// the object is not there, and 410 when the time has passed.
TEST_F(StoreTest, RefusesTamperedExpiredAndOrphanedLinks) {
    std::string key = storeFile(session_, "a.txt", "bytes");
    std::string url = linkTo(session_, key);
    std::ifstream secret(dataDir() / "drive" / "secret", std::ios::binary);
    // Built from the drive's own secret on disk, so the test can make links whose signatures are
    // right and whose targets are wrong.
    drive::Signer signer(std::string(std::istreambuf_iterator<char>(secret), {}));
    auto expires = static_cast<std::int64_t>(clock_.now()) + 100;
    struct Case {
        std::string url;
        int status;
    };
    // The first two change a real link's disposition or key and keep its signature. The other two
    // are properly signed, one for a key that does not exist, the other for a stored key with a
    // made-up fourth argument, so a right signature and an existing key are not enough.
    const Case cases[] = {
        {url.substr(0, url.find("&d=")) + "&d=attachment" + url.substr(url.find("&e=")), 403},
        {server().publicUrl() + "s/Vezo/b.txt" + url.substr(url.find('?')), 403},
        {drive::linkAddress(signer, server().publicUrl(), "Vezo/gone.txt", std::string(32, '0'),
                            true, expires),
         404},
        {drive::linkAddress(signer, server().publicUrl(), key, std::string(32, '0'), true, expires),
         404},
    };
    for (const Case& c : cases) {
        auto answer = get(local(c.url));
        EXPECT_EQ(answer->status, c.status) << c.url;
        EXPECT_THAT(answer->get_header_value("Content-Type"), HasSubstr("text/html"));
        // The stored content is the word "bytes", so finding it in the error page would mean the
        // object leaked.
        EXPECT_EQ(answer->body.find("bytes"), std::string::npos);
    }
    // One second more than seven days, which is past the lifetime of the link made above.
    clock_.advance(7 * 86400 + 1);
    auto expired = get(local(url));
    EXPECT_EQ(expired->status, 410);
    EXPECT_THAT(expired->body, HasSubstr("This link has expired."));
}

// Runs the same broken transfer against both kinds of signed address, a whole file and a multipart
// part.
TEST_F(StoreTest, ADroppedTransferLeavesNothingBehind) {
    json entry = signFile(session_, "a.txt", "text/plain");
    json upload = startUpload("big.zip", 1);
    drive::TempFiles& temps = server().store().temps();
    const std::pair<std::string, std::string> requests[] = {
        {local(entry["url"]), "Content-Type: text/plain\r\n"},
        {local(upload["urls"][0]), ""},
    };
    for (const auto& [target, type] : requests) {
        // Promises 1000000 bytes and sends 5000, so the drive is left waiting for the rest when
        // the connection closes.
        int fd = startRequest(
            server().port(),
            "PUT " + target + " HTTP/1.1\r\nHost: d\r\n" + type + "Content-Length: 1000000\r\n\r\n",
            std::string(5000, 'x'));
        // Waiting for the temporary file to be in use proves that the transfer has begun. Without
        // this, the connection could close before the drive had opened anything, and the wait for
        // zero below would pass without testing anything.
        ASSERT_TRUE(temps.waitUntilInUse(1, 30)) << target;
        ::close(fd);
        ASSERT_TRUE(temps.waitUntilInUse(0, 30)) << target;
    }
    server().sweep();
    EXPECT_EQ(filesUnder(dataDir() / "drive" / "tmp"), 0u);
    EXPECT_FALSE(server().store().find(entry["key"]));
    EXPECT_EQ(filesUnder(uploadDir(upload)), 1u);  // its description, no part
}

// Leaves one finished object and one upload with half of its parts, restarts, and then completes
// the upload with an ETag from before the restart and one from after it.
TEST_F(StoreTest, KeepsObjectsAndUnfinishedUploadsAcrossRestarts) {
    std::string key = storeFile(session_, "a.txt", "kept");
    std::string url = linkTo(session_, key);
    json upload = startUpload("big.zip", 2);
    std::string first = putPart(upload, 1, "one");

    restart();
    EXPECT_EQ(get(local(url))->body, "kept");
    // Both names are taken after the restart, one by a stored object and the next by an upload
    // still under way, so new requests get numbered names.
    EXPECT_EQ(signFile(session_, "a.txt")["key"], "Vezo/a (2).txt");
    EXPECT_EQ(startUpload("big.zip", 1)["key"], "Vezo/big (2).zip");
    std::string second = putPart(upload, 2, "two");
    auto done = complete(
        upload, {{{"partNumber", 1}, {"etag", first}}, {{"partNumber", 2}, {"etag", second}}});
    ASSERT_EQ(done->status, 200) << done->body;
    EXPECT_EQ(get(local(linkTo(session_, upload["key"])))->body, "onetwo");
}

TEST_F(StoreTest, CleansAwayUploadsThatWereNeverFinished) {
    json upload = startUpload("big.zip", 2);
    putPart(upload, 1, "one");
    // Checks both sides of the limit: one second before it the upload survives a sweep, and the
    // two seconds added below put it one second past.
    clock_.advance(drive::STALE_UPLOAD_SECONDS - 1);
    server().sweep();
    EXPECT_TRUE(fs::exists(uploadDir(upload)));

    clock_.advance(2);
    server().sweep();
    EXPECT_FALSE(fs::exists(uploadDir(upload)));
    EXPECT_EQ(complete(upload, json::array())->status, 404);
    // The sweep frees the key as well as the folder, so the plain name is available again.
    EXPECT_EQ(startUpload("big.zip", 1)["key"], "Vezo/big.zip");
}

// A small file system of its own mounted over a folder, to fill up; unmounted (lazily, as the
// drive may still hold files there) at the end.
class SmallDisk {
  public:
    explicit SmallDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        // Mounting usually needs root. A failure is only remembered here, and the test asks
        // mounted() and skips. The limit of 4 MiB keeps filling the disk quick.
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0;
    }
    ~SmallDisk() {
        // Without a mount of its own this must not unmount anything, as the path could then belong
        // to another mount.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Writes a file until no space is left.
    void fill() {
        int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string chunk(4096, 'x');
        // A short write still counts as progress; the loop ends when write returns 0 or fails,
        // which on a full file system is the error for no space.
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
    }
    // Removes only the filler, so the drive's own files on the small disk stay as they were.
    void free() { fs::remove(at_ / "filler"); }

  private:
    fs::path at_;
    bool mounted_ = false;
};

// Empty lines do not count, and a file that cannot be opened gives 0.
std::size_t linesIn(const fs::path& file) {
    std::ifstream in(file);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) lines += !line.empty();
    return lines;
}

TEST_F(StoreTest, KeepsServingWhenTheSweepFindsTheDiskFull) {
    // The mount covers the folder the running drive was using, so the restart below is needed to
    // make a drive that lives on the small disk. The fixture's session belongs to the covered
    // folder, which is why this test signs in again.
    SmallDisk disk(dataDir() / "drive");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs privileges";
    restart();
    // An ended session and a used address that has expired, each beside one that has not, so
    // that the sweep must write what is left.
    auto ended = signIn();
    ASSERT_EQ(put(signFile(ended, "a.txt")["url"], "a", "text/plain")->status, 200);
    // The two steps add up to SESSION_SECONDS + 1. The first session is therefore just over its
    // lifetime, while the second session and its address are only PUT_ADDRESS_SECONDS / 2 + 1 old
    // and still valid.
    clock_.advance(drive::SESSION_SECONDS - drive::PUT_ADDRESS_SECONDS / 2);
    auto live = signIn();
    ASSERT_EQ(put(signFile(live, "b.txt")["url"], "b", "text/plain")->status, 200);
    clock_.advance(drive::PUT_ADDRESS_SECONDS / 2 + 1);
    const fs::path used = dataDir() / "drive" / "used-addresses";
    // Both used addresses are on record before the sweep, so the single line at the end can only
    // come from cleaning.
    ASSERT_EQ(linesIn(used), 2u);

    disk.fill();
    server().sweep();
    auto log = logLines("vezo-drive: could not clean up the sessions");
    // Both messages must appear: failing to clean up the sessions must not keep the sweep from
    // going on to the store.
    EXPECT_THAT(log, ::testing::Contains(HasSubstr("could not clean up the store")));
    // The failed write must not damage what is in use: the live session still works, and the ended
    // one is refused even though it could not be removed from disk.
    EXPECT_EQ(bodyOf(get("/api/me", live))["authed"], true);
    EXPECT_EQ(bodyOf(get("/api/me", ended))["authed"], false);

    // Done at the next sweep once there is room.
    disk.free();
    server().sweep();
    EXPECT_EQ(linesIn(used), 1u);
    // Read from the file and not through the API, since it is the rewritten file that shows the
    // postponed cleaning was done.
    std::ifstream sessions(dataDir() / "drive" / "sessions.json");
    EXPECT_EQ(json::parse(sessions)["sessions"].size(), 1u);
}

TEST_F(StoreTest, RefusesASecondDriveOnTheSameDataFolder) {
    drive::DriveConfig config;
    config.dataDir = dataDir() / "drive";
    config.passwordHash = "any";
    // The constructor itself must throw. Reaching the next statement is the failure, and an
    // exception of another type would also fail the test.
    try {
        drive::DriveServer second(std::move(config));
        ADD_FAILURE() << "two drives share a data folder";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("Another vezo-drive is using the data folder"));
    }
    // The first one is untouched, and a restart takes the folder over.
    std::string key = storeFile(session_, "a.txt", "still here");
    restart();
    EXPECT_EQ(get(local(linkTo(session_, key)))->body, "still here");
}

TEST_F(StoreTest, RefusesADataFolderThatIsALinkOrAnotherUsers) {
    // Only root can give a folder or a link away.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    std::filesystem::create_directory_symlink(dataDir() / "drive", dataDir() / "link");
    // lchown changes the owner of the link itself; chown would follow it and give away the drive's
    // real data folder.
    ASSERT_EQ(::lchown((dataDir() / "link").c_str(), 65534, 65534), 0);
    std::filesystem::create_directory(dataDir() / "theirs");
    ASSERT_EQ(::chown((dataDir() / "theirs").c_str(), 65534, 65534), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"link", "is a symbolic link made by another user"},
        {"theirs", "belongs to another user"},
    };
    // The messages differ, so each case shows that its own check refused the folder and not the
    // other one.
    for (const auto& [folder, problem] : cases) {
        drive::DriveConfig config;
        config.dataDir = dataDir() / folder;
        config.passwordHash = "any";
        try {
            drive::DriveServer refused(std::move(config));
            ADD_FAILURE() << folder << " was used";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr(problem));
        }
    }
}

}  // namespace

// An interrupted run asking again with its token gets the keys it was given before: a signed
// file not yet sent, and a multipart upload it starts afresh (the old one is dropped). Another
// run, or none, gets numbered names while the keys are held.
TEST_F(StoreTest, HandsAnInterruptedRunItsKeysAgain) {
    // Returns only the key of the first file, so each expectation below reads as one request and
    // the name it was given.
    const auto sign = [&](const json& body) {
        auto answer = post("/api/upload-urls", body, session_);
        EXPECT_EQ(answer->status, 200) << answer->body;
        return bodyOf(answer)["files"][0]["key"];
    };
    const json file = {{"name", "a.txt"}, {"contentType", "text/plain"}};
    const json withRun = {{"prefix", DROP_PREFIX}, {"files", {file}}, {"run", "r1"}};
    // With nothing stored yet, names are held by the signing alone. Run r1 gets a.txt both times,
    // r2 finds it held and gets a (2).txt, and the request without a run gets a (3).txt.
    EXPECT_EQ(sign(withRun), "Vezo/a.txt");
    EXPECT_EQ(sign(withRun), "Vezo/a.txt");
    EXPECT_EQ(sign({{"prefix", DROP_PREFIX}, {"files", {file}}, {"run", "r2"}}), "Vezo/a (2).txt");
    EXPECT_EQ(sign({{"prefix", DROP_PREFIX}, {"files", {file}}}), "Vezo/a (3).txt");
    // A key held for the run is handed out again only for the name it was asked for, never to
    // another file of the run whose own name it is.
    const json numbered = {{"name", "a (2).txt"}, {"contentType", "text/plain"}};
    auto both =
        post("/api/upload-urls",
             {{"prefix", DROP_PREFIX}, {"files", {file, numbered}}, {"run", "r2"}}, session_);
    ASSERT_EQ(both->status, 200) << both->body;
    // Run r2 already holds a (2).txt for the file named a.txt, so that file gets it back. The file
    // really called a (2).txt has to take a number after its own name.
    EXPECT_EQ(bodyOf(both)["files"][0]["key"], "Vezo/a (2).txt");
    EXPECT_EQ(bodyOf(both)["files"][1]["key"], "Vezo/a (2) (2).txt");
    // Two files of one run with the same name (dropped from two folders) get a key each.
    auto twins = post("/api/upload-urls",
                      {{"prefix", DROP_PREFIX}, {"files", {file, file}}, {"run", "r3"}}, session_);
    ASSERT_EQ(twins->status, 200) << twins->body;
    EXPECT_EQ(bodyOf(twins)["files"][0]["key"], "Vezo/a (4).txt");
    EXPECT_EQ(bodyOf(twins)["files"][1]["key"], "Vezo/a (5).txt");
    EXPECT_EQ(bodyOf(twins)["expiresIn"], drive::PUT_ADDRESS_SECONDS);
    // Signed again with the key it was given, the second keeps its key (not the first's), and
    // only for its own run and while nothing is stored under it.
    json signedAgain = file;
    signedAgain["key"] = "Vezo/a (5).txt";
    EXPECT_EQ(sign({{"prefix", DROP_PREFIX}, {"files", {signedAgain}}, {"run", "r3"}}),
              "Vezo/a (5).txt");
    // Run r4 names a key that r3 holds, so the request is treated as a new one and gets the next
    // free number, 6.
    EXPECT_EQ(sign({{"prefix", DROP_PREFIX}, {"files", {signedAgain}}, {"run", "r4"}}),
              "Vezo/a (6).txt");

    // `named`: the client names the key the file holds, none ("key": null).
    const auto start = [&](const std::string& run, bool named = false) {
        json body = {{"prefix", DROP_PREFIX},
                     {"name", "big.zip"},
                     {"parts", 1},
                     {"contentType", "application/zip"},
                     {"run", run}};
        // A null key is not the same as no key at all: null says that the file holds none yet,
        // while leaving it out allows a match by run and name.
        if (named) body["key"] = nullptr;
        auto answer = post("/api/multipart/start", body, session_);
        EXPECT_EQ(answer->status, 200) << answer->body;
        return bodyOf(answer);
    };
    json first = start("r1");
    putPart(first, 1, "one");
    restart();
    // The restart in between shows that an upload's run is kept on disk with it: r1 still gets its
    // own name back, and the folder of its first upload is gone.
    json again = start("r1");
    EXPECT_EQ(again["key"], "Vezo/big.zip");
    EXPECT_FALSE(fs::exists(uploadDir(first)));
    EXPECT_EQ(start("r2")["key"], "Vezo/big (2).zip");
    // A client that names the keys its files hold ("key": null for none) gets no key held for
    // its run by the name alone: two files of one run with the same name, in requests of their
    // own, get a key each, and the first one's upload goes on.
    json named = file;
    named["key"] = nullptr;
    // The plain name is free again although r1 was given it earlier: nothing was stored under it,
    // and a name that was only signed is not held across the restart above.
    EXPECT_EQ(sign({{"prefix", DROP_PREFIX}, {"files", {named}}, {"run", "r7"}}), "Vezo/a.txt");
    EXPECT_EQ(sign({{"prefix", DROP_PREFIX}, {"files", {named}}, {"run", "r7"}}), "Vezo/a (2).txt");
    const json startedFirst = start("r7", true);
    // The uploads of r1 and r2 hold big.zip and big (2).zip, and r7's first start takes number 3,
    // so its second start gets number 4 and leaves the first one's folder in place.
    EXPECT_EQ(start("r7", true)["key"], "Vezo/big (4).zip");
    EXPECT_TRUE(fs::exists(uploadDir(startedFirst)));

    // A run has to be a string; a number is refused with a 400 and not converted.
    EXPECT_EQ(
        post("/api/upload-urls", {{"prefix", DROP_PREFIX}, {"files", {file}}, {"run", 7}}, session_)
            ->status,
        400);
}
