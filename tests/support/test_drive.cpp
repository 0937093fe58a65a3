/*
 * Plays a drive and its object store in memory: the constructor registers the handlers as routes,
 * and they share the sessions, uploads and objects. A multipart upload goes from start, which
 * hands out a signed address per part, through putPart, which records what arrives, to complete,
 * which checks the client's list against those records and joins the parts. One mutex guards the
 * shared state and is not recursive, so handlers finish their session check, which locks it too,
 * before they lock it themselves.
 */
#include "tests/support/test_drive.h"

#include "platform/percent_encoding.h"

#include <cstdio>
#include <random>

namespace {

constexpr const char* COOKIE = "vezo_session";
constexpr const char* PARTS = "/r2/parts/";
constexpr const char* OBJECTS = "/r2/objects/";

// Each byte becomes two digits, so randomHex(16) gives 32 characters. The mask keeps a value
// within two digits, which with the terminator fill the three-character buffer.
std::string randomHex(std::size_t bytes) {
    std::random_device device;
    std::string out;
    char digits[3];
    for (std::size_t i = 0; i < bytes; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", device() & 0xFF);
        out += digits;
    }
    return out;
}

Reply badRequest(const std::string& why) { return Reply::json(400, {{"error", why}}); }

}  // namespace

TestDrive::TestDrive() : TestDrive(Options{}) {}

// Members are built in the order they are declared, so the options, the secret and the maps are
// ready before the server exists and before a route can reach them.
TestDrive::TestDrive(Options options)
    : options_(std::move(options)),
      secret_(randomHex(16)),
      server_(HttpServer::Options{options_.keepBodies}) {
    auto bind = [this](Reply (TestDrive::*method)(const DriveRequest&)) {
        return [this, method](const DriveRequest& request) { return (this->*method)(request); };
    };
    server_.route("POST", "/api/login", bind(&TestDrive::login));
    server_.route("POST", "/api/logout", bind(&TestDrive::logout));
    // A pointer to a const method does not convert to the type bind takes, so this route has its
    // own lambda.
    server_.route("GET", "/api/me", [this](const DriveRequest& request) { return me(request); });
    server_.route("POST", "/api/multipart/start", bind(&TestDrive::start));
    server_.route("POST", "/api/multipart/complete", bind(&TestDrive::complete));
    server_.route("POST", "/api/multipart/abort", bind(&TestDrive::abort));
    server_.route("PUT", std::string(PARTS) + "*", bind(&TestDrive::putPart));
    server_.route("PUT", std::string(OBJECTS) + "*", bind(&TestDrive::putObject));
}

TestDrive::~TestDrive() = default;

std::string TestDrive::base() const { return server_.origin() + "/"; }

// For part 3 of upload-1 the path ends in "/r2/parts/3" and the query carries uploadId=upload-1
// and the secret; putPart reads the number from the path and the other two from the query.
std::string TestDrive::partUrl(const std::string& uploadId, std::int64_t partNumber) const {
    return server_.origin() + PARTS + std::to_string(partNumber) +
           "?uploadId=" + platform::percentEncode(uploadId) + "&sig=" + secret_;
}

std::string TestDrive::objectUrl(const std::string& key) const {
    return server_.origin() + OBJECTS + platform::percentEncode(key) + "?sig=" + secret_;
}

std::string TestDrive::etagOf(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // The bytes are read as unsigned, since a negative char would be sign-extended and change the
    // upper bits of the hash. Empty input leaves the starting value, so it still has an ETag.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // The quotes are part of the ETag: 16 digits, two quotes and the terminator take 19 of the 24
    // characters.
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// Locks the mutex itself, so a caller must not hold it already. A request without the cookie
// counts as not signed in.
bool TestDrive::authorized(const DriveRequest& request) const {
    auto token = request.cookie(COOKIE);
    std::lock_guard lock(mutex_);
    return token && sessions_.count(*token) > 0;
}

// Nothing returned means the handler may go on; otherwise the caller returns the 401 as its
// answer. Without requireSession the cookie is not even looked at.
std::optional<Reply> TestDrive::refuseWithoutSession(const DriveRequest& request) const {
    if (!options_.requireSession || authorized(request)) return std::nullopt;
    return Reply::json(401, {{"error", "Not signed in"}});
}

// One secret per drive signs part and object addresses alike; a request with no "sig" fails as a
// wrong one does.
bool TestDrive::signatureValid(const DriveRequest& request) const {
    auto sig = request.query.find("sig");
    return sig != request.query.end() && sig->second == secret_;
}

Reply TestDrive::login(const DriveRequest& request) {
    auto body = request.json();
    // The type is checked before the value is read, because get<std::string>() throws on anything
    // but a string.
    if (!body.is_object() || !body.contains("password") || !body["password"].is_string()) {
        return badRequest("A password is required");
    }
    if (body["password"].get<std::string>() != options_.password) {
        return Reply::json(401, {{"error", "Wrong password"}});
    }
    // Each login adds a token of its own, so several sessions can be live at once and logging out
    // of one leaves the others.
    std::string token = randomHex(24);
    {
        std::lock_guard lock(mutex_);
        sessions_.insert(token);
    }
    // The cookie lasts 2592000 seconds, which is 30 days; the drive itself does not expire the
    // token, only logout removes it.
    return Reply::json(200, {{"ok", true}})
        .withHeader("Set-Cookie",
                    std::string(COOKIE) + "=" + token + "; Path=/; Max-Age=2592000; HttpOnly");
}

Reply TestDrive::logout(const DriveRequest& request) {
    // Logging out without a cookie, or with a token already gone, changes nothing and still
    // answers 200.
    if (auto token = request.cookie(COOKIE)) {
        std::lock_guard lock(mutex_);
        sessions_.erase(*token);
    }
    // A Max-Age of 0 makes the client drop its cookie at once.
    return Reply::json(200, nlohmann::json::object())
        .withHeader("Set-Cookie", std::string(COOKIE) + "=; Path=/; Max-Age=0");
}

// Answers 200 whether or not there is a session, even when the options require one; only the flag
// differs.
Reply TestDrive::me(const DriveRequest& request) const {
    return Reply::json(200, {{"authed", authorized(request)}});
}

Reply TestDrive::start(const DriveRequest& request) {
    if (auto refused = refuseWithoutSession(request)) return *refused;
    auto body = request.json();
    if (!body.is_object() || !body.contains("prefix") || !body["prefix"].is_string() ||
        !body.contains("name") || !body["name"].is_string() || !body.contains("parts") ||
        !body["parts"].is_number_integer() || !body.contains("contentType") ||
        !body["contentType"].is_string()) {
        return badRequest("prefix, name, parts and contentType are required");
    }
    auto partCount = body["parts"].get<std::int64_t>();
    // Checked before anything is stored, so a refused request uses up no upload id, and the list
    // of addresses below stays bounded.
    if (partCount < 1 || partCount > 10000) return badRequest("parts must be 1 to 10000");

    Upload upload;
    upload.key = body["prefix"].get<std::string>() + body["name"].get<std::string>();
    upload.contentType = body["contentType"].get<std::string>();
    upload.partCount = partCount;
    std::string uploadId;
    {
        // The id is taken and the upload entered under one lock, so two starts at the same time
        // cannot share an id. The map gets a copy, and the answer is built from the local one
        // after the lock is gone.
        std::lock_guard lock(mutex_);
        uploadId = "upload-" + std::to_string(nextUpload_++);
        uploads_[uploadId] = upload;
    }
    nlohmann::json urls = nlohmann::json::array();
    // Part numbers start at 1, so urls[0] is the address of part 1.
    for (std::int64_t n = 1; n <= partCount; ++n) urls.push_back(partUrl(uploadId, n));
    return Reply::json(200, {{"key", upload.key}, {"uploadId", uploadId}, {"urls", urls}});
}

// Part PUTs are admitted by the signature alone, with no session check, so a client can send them
// without the cookie.
Reply TestDrive::putPart(const DriveRequest& request) {
    if (!signatureValid(request)) return Reply::text(403, "Signature does not match");
    // A path ending in "/7" gives 7. Text that is no number gives 0, which the range check below
    // refuses as an unknown upload.
    std::int64_t partNumber =
        std::atoll(request.path.substr(std::string_view(PARTS).size()).c_str());
    auto id = request.query.find("uploadId");
    // Hashed before the lock is taken, so parts arriving together do not wait for each other's
    // hashing.
    std::string etag = etagOf(request.body);
    std::lock_guard lock(mutex_);
    auto upload = id == request.query.end() ? uploads_.end() : uploads_.find(id->second);
    // The comparison with end() comes first because the other checks read the entry. A completed
    // or aborted upload takes no more parts.
    if (upload == uploads_.end() || upload->second.state != Upload::State::Open || partNumber < 1 ||
        partNumber > upload->second.partCount) {
        return Reply::text(404, "NoSuchUpload");
    }
    // Sending a part again replaces its body, size and ETag, so complete accepts only the ETag of
    // the latest one.
    if (options_.keepBodies) upload->second.parts[partNumber] = request.body;
    upload->second.sizes[partNumber] = static_cast<std::int64_t>(request.body.size());
    upload->second.etags[partNumber] = etag;
    return Reply::empty(200).withHeader("ETag", etag);
}

Reply TestDrive::complete(const DriveRequest& request) {
    if (auto refused = refuseWithoutSession(request)) return *refused;
    auto body = request.json();
    if (!body.is_object() || !body.contains("key") || !body["key"].is_string() ||
        !body.contains("uploadId") || !body["uploadId"].is_string() || !body.contains("parts") ||
        !body["parts"].is_array()) {
        return badRequest("key, uploadId and parts are required");
    }
    // Held to the end, so no part can be replaced between the comparison of its ETag and the
    // joining of its body.
    std::lock_guard lock(mutex_);
    auto found = uploads_.find(body["uploadId"].get<std::string>());
    // The key has to be the one start answered with; an id paired with another key is treated as
    // unknown.
    if (found == uploads_.end() || found->second.state != Upload::State::Open ||
        found->second.key != body["key"].get<std::string>()) {
        return Reply::json(404, {{"error", "No such upload"}});
    }
    Upload& upload = found->second;
    const auto& parts = body["parts"];
    // With the count equal to partCount, the loop below covers parts 1 to partCount with none
    // missing and none left over.
    if (static_cast<std::int64_t>(parts.size()) != upload.partCount) {
        return badRequest("Wrong number of parts");
    }
    StoredObject object;
    object.contentType = upload.contentType;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        // The list has to be in part order: entry 0 must name part 1, so a list that begins with
        // part 2 is refused at once. A missing partNumber reads as 0 and matches nothing. The
        // count() check comes before etags[number], which would otherwise add an empty entry for a
        // part that never arrived.
        auto number = static_cast<std::int64_t>(i + 1);
        if (!part.is_object() || part.value("partNumber", std::int64_t{0}) != number ||
            !part.contains("etag") || !part["etag"].is_string() ||
            upload.etags.count(number) == 0 ||
            part["etag"].get<std::string>() != upload.etags[number]) {
            // The object is still a local here and the upload still open, so the client can
            // correct its list and try again.
            return badRequest("Part " + std::to_string(number) + " does not match");
        }
        if (options_.keepBodies) object.body += upload.parts[number];
        object.size += upload.sizes[number];
    }
    // The entry stays for upload() to return, but a second complete now gets 404. An object
    // already stored under the key is replaced.
    upload.state = Upload::State::Completed;
    objects_[upload.key] = std::move(object);
    return Reply::json(200, {{"key", upload.key}});
}

Reply TestDrive::abort(const DriveRequest& request) {
    if (auto refused = refuseWithoutSession(request)) return *refused;
    auto body = request.json();
    if (!body.is_object() || !body.contains("uploadId") || !body["uploadId"].is_string()) {
        return badRequest("uploadId is required");
    }
    std::lock_guard lock(mutex_);
    auto found = uploads_.find(body["uploadId"].get<std::string>());
    // Only an open upload changes state; for an unknown or finished one the answer is 200 all the
    // same. The parts received so far stay in the entry.
    if (found != uploads_.end() && found->second.state == Upload::State::Open) {
        found->second.state = Upload::State::Aborted;
    }
    return Reply::json(200, nlohmann::json::object());
}

Reply TestDrive::putObject(const DriveRequest& request) {
    if (!signatureValid(request)) return Reply::text(403, "Signature does not match");
    // The key is the whole rest of the path, so it may contain slashes.
    std::string key = request.path.substr(std::string_view(OBJECTS).size());
    storeObject(key, request.body, request.header("Content-Type").value_or(""));
    return Reply::empty(200).withHeader("ETag", etagOf(request.body));
}

void TestDrive::storeObject(const std::string& key, std::string body, std::string contentType) {
    StoredObject object;
    // Measured before the body is moved away, and recorded even when bodies are not kept.
    object.size = static_cast<std::int64_t>(body.size());
    if (options_.keepBodies) object.body = std::move(body);
    object.contentType = std::move(contentType);
    std::lock_guard lock(mutex_);
    objects_[key] = std::move(object);
}

// Returns a copy, so the caller can read it without the lock while requests go on changing the
// map.
std::optional<TestDrive::StoredObject> TestDrive::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = objects_.find(key);
    if (found == objects_.end()) return std::nullopt;
    return found->second;
}

std::map<std::string, TestDrive::StoredObject> TestDrive::objects() const {
    std::lock_guard lock(mutex_);
    return objects_;
}

std::optional<TestDrive::Upload> TestDrive::upload(const std::string& uploadId) const {
    std::lock_guard lock(mutex_);
    auto found = uploads_.find(uploadId);
    if (found == uploads_.end()) return std::nullopt;
    return found->second;
}

// The ids come in text order, not in order of creation: "upload-10" stands before "upload-2".
std::vector<std::string> TestDrive::uploadIds() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& [id, upload] : uploads_) ids.push_back(id);
    return ids;
}

// Asks about the same method and pattern the constructor registered for part PUTs.
std::int64_t TestDrive::maxPartsInFlight() const {
    return server_.maxInFlight("PUT", std::string(PARTS) + "*");
}

void TestDrive::gatherParts(std::int64_t count) {
    server_.gather("PUT", std::string(PARTS) + "*", count);
}
