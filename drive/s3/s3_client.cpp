/*
 * Talks to an S3 store over HTTP with libcurl, and signs addresses that others can use without the
 * credentials. A call builds its query, passes through sendBucket() or sendObject() into sendTo(),
 * and has its XML answer parsed into a result; the presign methods sign locally and send nothing.
 * sendTo() borrows a curl handle from the client's pool, lets curl sign the request, and turns an
 * unreachable store or a refusal into S3Error. Handles belong to one client's pool, while
 * connections, DNS answers and TLS sessions are shared by the whole process, so the share must
 * outlive the handles.
 */
#include "drive/s3/s3_client.h"

#include "platform/header_text.h"
#include "platform/percent_encoding.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace s3 {

namespace {

// The hash of an empty body, sent with every call that has none.
constexpr const char* EMPTY_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Endpoint {
    std::string scheme;
    std::string authority;  // host[:port], a default port dropped
};

// Splits the address into scheme and authority and throws std::invalid_argument for anything more.
// One trailing slash is forgiven; a further slash, a query, a fragment, user details or a space is
// refused, because the origin is later joined directly with an object's path.
Endpoint parseEndpoint(std::string url) {
    Endpoint out;
    for (const char* scheme : {"http", "https"}) {
        const std::string lead = std::string(scheme) + "://";
        if (url.rfind(lead, 0) == 0) {
            out.scheme = scheme;
            url.erase(0, lead.size());
        }
    }
    if (!url.empty() && url.back() == '/') url.pop_back();
    const bool bad =
        out.scheme.empty() || url.empty() || url.find_first_of("/?#@ ") != std::string::npos;
    if (bad) {
        throw std::invalid_argument(
            "The S3 endpoint must be an http:// or https:// address without a path");
    }
    // HTTP clients leave a scheme's default port out of the Host header, and the signature covers
    // that header, so keeping the port here would make presigned addresses fail. Under https,
    // host:443 becomes host, while host:80 stays as it is.
    const std::string defaultPort = out.scheme == "http" ? ":80" : ":443";
    if (url.size() > defaultPort.size() &&
        url.compare(url.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0) {
        url.erase(url.size() - defaultPort.size());
    }
    out.authority = url;
    return out;
}

// curl may call this many times for one body, so it appends. Returning any other count than it was
// given would make curl abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

}  // namespace

struct S3Client::Answer {
    long status = 0;
    std::string body;
    Pairs headers;  // names lower-cased

    // Names must be asked for in lower case, as collectHeader() stores them. The first match wins,
    // and an absent header reads the same as an empty one.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (key == name) return value;
        }
        return "";
    }
};

namespace {

size_t collectHeader(char* data, size_t size, size_t count, void* target) {
    const std::string line(data, size * count);
    // Only the first colon separates name from value, so a time of day within the value stays
    // whole. The blank line that ends the headers has no colon and is passed over.
    const auto colon = line.find(':');
    auto& headers = *static_cast<Pairs*>(target);
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();  // a new answer (after 100 Continue) starts over
    } else if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        headers.emplace_back(name,
                             std::string(platform::trim(std::string_view(line).substr(colon + 1))));
    }
    return size * count;
}

// Whether a path holds a "." or ".." segment, which curl would otherwise resolve away and so ask
// for another object than the key names.
bool hasDotSegment(std::string_view path) {
    std::size_t start = 0;
    // The bound includes the end of the path, so an empty segment after a last slash is still
    // looked at. "/b/a/../c" is caught at its fourth segment, while "/b/a..c" is not, since whole
    // segments are compared.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

namespace {

// Connections kept open in the shared cache. Each drive request may have a few calls to the
// store in flight at once, and several requests run side by side; past this many idle ones the
// oldest is closed.
constexpr long CACHED_CONNECTIONS_MAX = 64;

// The process's one cache of connections, DNS answers and TLS sessions, shared by the handles of
// every client (curl share handle). Kept alive by the pools that use it, so it outlives their
// handles.
class ConnectionShare {
  public:
    ConnectionShare() : share_(curl_share_init()) {
        if (!share_) throw S3Error("Could not start an HTTP request to the object store", 0, "");
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        for (curl_lock_data data :
             {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
            curl_share_setopt(share_, CURLSHOPT_SHARE, data);
        }
    }
    // curl refuses to free a share that handles still use, so they must be cleaned up first. The
    // cleanup calls the lock functions, which works because the mutexes are members and still
    // exist while this body runs.
    ~ConnectionShare() { curl_share_cleanup(share_); }
    // curl holds this object's address as the user data for its locks, so the object must stay
    // where it was made.
    ConnectionShare(const ConnectionShare&) = delete;
    ConnectionShare& operator=(const ConnectionShare&) = delete;

    CURLSH* get() const { return share_; }

    // The process's share, made when no client holds it.
    static std::shared_ptr<ConnectionShare> process() {
        // The weak pointer lets the share go with the last pool that holds it, and the next client
        // makes a new one. The mutex makes two clients that start together end up with the same
        // share.
        static std::mutex mutex;
        static std::weak_ptr<ConnectionShare> current;
        // A program's main may have called it too: libcurl counts the calls.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        std::lock_guard guard(mutex);
        auto share = current.lock();
        if (!share) {
            share = std::make_shared<ConnectionShare>();
            current = share;
        }
        return share;
    }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<ConnectionShare*>(self)->mutexOf(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<ConnectionShare*>(self)->mutexOf(data).unlock();
    }
    // One mutex for each kind of data, so work on the DNS cache does not wait for the connection
    // cache.
    std::mutex& mutexOf(curl_lock_data data) {
        return mutexes_[static_cast<std::size_t>(data) % mutexes_.size()];
    }

    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

}  // namespace

// Idle curl handles; a handle goes back after each call. The connections live in the shared
// cache, not in the handles, so any handle reuses any warm connection.
class S3Client::Pool {
  public:
    Pool() : share_(ConnectionShare::process()) {}
    // The handles are freed in this body, before share_ is released as a member, which keeps the
    // order the share needs.
    ~Pool() {
        for (CURL* handle : idle_) curl_easy_cleanup(handle);
    }

    CURL* take() {
        CURL* handle = nullptr;
        {
            // The lock covers only the idle list. With no idle handle a new one is made, so the
            // pool grows to the largest number of calls that were in flight at once.
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                handle = idle_.back();
                idle_.pop_back();
            }
        }
        if (handle) {
            // The last call left pointers to its own local body and headers in the handle; the
            // reset clears them together with its method and other options.
            curl_easy_reset(handle);
        } else {
            handle = curl_easy_init();
            if (!handle) {
                throw S3Error("Could not start an HTTP request to the object store", 0, "");
            }
        }
        curl_easy_setopt(handle, CURLOPT_SHARE, share_->get());
        curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, CACHED_CONNECTIONS_MAX);
        // A connection idle between requests stays open, and one the network dropped is found
        // out before a call waits on it.
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        return handle;
    }

    void give(CURL* handle) {
        std::lock_guard lock(mutex_);
        idle_.push_back(handle);
    }

  private:
    const std::shared_ptr<ConnectionShare> share_;
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

S3Client::S3Client(S3Config config, const platform::Clock& clock)
    : config_(std::move(config)), clock_(clock), pool_(std::make_unique<Pool>()) {
    const Endpoint endpoint = parseEndpoint(config_.endpoint);
    if (config_.bucket.empty()) throw std::invalid_argument("The S3 bucket name is empty");
    if (config_.region.empty()) throw std::invalid_argument("The S3 region is empty");
    if (config_.credentials.accessKeyId.empty() || config_.credentials.secretAccessKey.empty()) {
        throw std::invalid_argument(
            "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must both be set for the S3 store");
    }
    // With bucket "media" and authority "host:9000", path style keeps "host:9000" and puts the
    // bucket in the path; otherwise the host is "media.host:9000". pathOf() must follow the same
    // choice.
    host_ = config_.pathStyle ? endpoint.authority : config_.bucket + "." + endpoint.authority;
    origin_ = endpoint.scheme + "://" + host_;
}

// Defined here because destroying the pool needs the full Pool class, which only this file has.
S3Client::~S3Client() = default;

// An empty key stands for the bucket itself: "/media" in path style for a bucket "media", and "/"
// when the host already names it.
std::string S3Client::pathOf(const std::string& key) const {
    if (!key.empty()) return objectPath(config_.bucket, key, config_.pathStyle);
    if (!config_.pathStyle) return "/";
    std::string path = "/";
    return path.append(platform::percentEncode(config_.bucket));
}

std::string S3Client::presignFor(const std::string& method, const std::string& key, Pairs query,
                                 const std::string& contentType, std::int64_t seconds) const {
    // Presigned without a key, a GET would list the whole bucket to whoever holds the address.
    if (key.empty()) throw std::invalid_argument("A presigned address needs an object key");
    PresignRequest request;
    request.method = method;
    request.origin = origin_;
    request.host = host_;
    request.path = pathOf(key);
    request.query = std::move(query);
    request.contentType = contentType;
    request.region = config_.region;
    // The lifetime counts from this drive's clock, in whole seconds, and the store checks it
    // against its own, so a clock that runs behind shortens the time the address can be used.
    request.now = static_cast<std::time_t>(std::floor(clock_.now()));
    request.expires = seconds;
    return presign(request, config_.credentials);
}

std::string S3Client::presignPut(const std::string& key, const std::string& contentType,
                                 std::int64_t seconds) const {
    return presignFor("PUT", key, {}, contentType, seconds);
}

// The part number and upload id are in the signed query, so each part needs an address of its own.
std::string S3Client::presignPart(const std::string& key, const std::string& uploadId,
                                  std::int64_t partNumber, std::int64_t seconds) const {
    return presignFor("PUT", key,
                      {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}}, "",
                      seconds);
}

std::string S3Client::presignGet(const std::string& key, const std::string& contentDisposition,
                                 std::int64_t seconds, const std::string& versionId,
                                 const std::string& responseType) const {
    // The response- parameters make the store answer with these headers in place of the object's
    // own. A version id ties the address to those bytes, even after the key is written again.
    Pairs query = {{"response-content-disposition", contentDisposition}};
    if (!responseType.empty()) query.emplace_back("response-content-type", responseType);
    if (!versionId.empty()) query.emplace_back("versionId", versionId);
    return presignFor("GET", key, std::move(query), "", seconds);
}

S3Client::Answer S3Client::sendBucket(const char* operation, const std::string& method,
                                      const Pairs& query, const std::string& body) const {
    return sendTo(operation, method, pathOf(""), query, body, {});
}

// Object calls go through here so that an empty key is stopped before anything is sent: a DELETE
// without a key would ask the store to delete the bucket.
S3Client::Answer S3Client::sendObject(const char* operation, const std::string& method,
                                      const std::string& key, const Pairs& query,
                                      const std::string& body, const Pairs& headers) const {
    // Without a key the call would go to the bucket itself.
    if (key.empty()) throw std::invalid_argument(std::string(operation) + " needs an object key");
    return sendTo(operation, method, pathOf(key), query, body, headers);
}

// Makes one blocking call and returns its answer only when it succeeded. The path must already be
// percent-encoded, since it is joined to the origin as it stands. A failure is not tried again
// here.
S3Client::Answer S3Client::sendTo(const char* operation, const std::string& method,
                                  const std::string& path, const Pairs& query,
                                  const std::string& body, const Pairs& headers) const {
    std::string url = origin_ + path;
    // curl signs the query exactly as written, so it must already be in canonical form.
    if (!query.empty()) url += "?" + canonicalQuery(query);
    // Tells curl which signature to make, from the user name and password set below. For region
    // eu-west-1 it reads "aws:amz:eu-west-1:s3"; a region other than the bucket's makes the store
    // refuse the signature.
    const std::string sigv4 = "aws:amz:" + config_.region + ":s3";

    curl_slist* list = nullptr;
    const std::string payload =
        "x-amz-content-sha256: " + (body.empty() ? EMPTY_SHA256 : sha256Hex(body));
    list = curl_slist_append(list, payload.c_str());
    for (const auto& [name, value] : headers) {
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }

    Answer answer;
    CURL* handle = pool_->take();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Only where it changes something: the libcurl of Debian 13 (8.14, unlike Debian 12's 7.88)
    // refuses a SigV4-signed request made with it ("Cannot use sigv4 authentication with
    // path-as-is flag", a bad argument), so there every call to the store failed with it set. A
    // key with such a segment still fails there.
    if (hasDotSegment(path)) curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    // Without this curl may use signals for its timeouts, which does not work in a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
    // Joining a large upload can keep the store busy for a while before it answers.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 600L);
    curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, sigv4.c_str());
    curl_easy_setopt(handle, CURLOPT_USERNAME, config_.credentials.accessKeyId.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, config_.credentials.secretAccessKey.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headers);
    // HEAD needs curl's own option: sent as a mere custom method, it would leave curl waiting for
    // the body that Content-Length announces. GET is the default after the handle's reset and
    // needs no option.
    if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method == "POST" || method == "PUT") {
        // A PUT carries its body, even an empty one, the same way, with its length.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
        // curl reads the body from the caller's string without copying it, so the string must last
        // until the call ends. The explicit size lets a body hold zero bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        if (method == "PUT") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
    } else if (method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // The result is only kept here and judged further down, so that the handle and the header list
    // are given back before anything is thrown for it.
    const CURLcode result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    long connections = 0;
    curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connections);
    // The handle keeps a mere pointer to the list, so it is cleared before the list is freed.
    // Status and connection count are read before give(), after which another thread may take the
    // handle and reset it.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    pool_->give(handle);
    curl_slist_free_all(list);
    // Told of failed calls too, as this comes before the checks. A connection count of 0 means
    // that an open connection was used again.
    if (config_.observer) config_.observer({operation, method, path, connections});

    // Status 0 marks a call that got no complete answer, so callers that look for 404 do not
    // mistake it for a missing object.
    if (result != CURLE_OK) {
        throw S3Error(std::string("The object store could not be reached (") + operation +
                          "): " + curl_easy_strerror(result),
                      0, "");
    }
    std::optional<ErrorDocument> error;
    // S3 can answer CompleteMultipartUpload with 200 and report the failure in the body, so the
    // body of a POST is searched for an error under a good status too. The S3Error then carries
    // that 200 along with the code.
    if (answer.status >= 300 || (method == "POST" && answer.status < 300)) {
        error = parseError(answer.body);
    }
    if (answer.status >= 300 || error) {
        // The answer to a HEAD has no body and so no code: the message ends in "(404)", where a
        // GET's would end in "(NoSuchKey, 404)".
        const std::string code = error ? error->code : "";
        throw S3Error(std::string("The object store refused ") + operation + " (" +
                          (code.empty() ? "" : code + ", ") + std::to_string(answer.status) + ")",
                      answer.status, code);
    }
    return answer;
}

std::string S3Client::createMultipartUpload(const std::string& key,
                                            const std::string& contentType) const {
    const Answer answer = sendObject("CreateMultipartUpload", "POST", key, {{"uploads", ""}}, "",
                                     {{"Content-Type", contentType}});
    // An answer that cannot be parsed becomes an S3Error with the status it came with, so callers
    // see one type of failure. The listing calls below do the same.
    try {
        return parseUploadId(answer.body);
    } catch (const std::runtime_error& error) {
        throw S3Error(error.what(), answer.status, "");
    }
}

S3Client::Completed S3Client::completeMultipartUpload(
    const std::string& key, const std::string& uploadId,
    const std::vector<CompletedPart>& parts) const {
    const Answer answer =
        sendObject("CompleteMultipartUpload", "POST", key, {{"uploadId", uploadId}},
                   completeMultipartXml(parts), {{"Content-Type", "application/xml"}});
    // The version comes from a header and is empty when the store sends none; the etag comes from
    // the body, which sendTo() has already searched for an error.
    return {answer.header("x-amz-version-id"), parseCompletedEtag(answer.body)};
}

// An upload that no longer exists is refused by the store, and that refusal is thrown, so a caller
// for whom "already gone" is fine must catch it.
void S3Client::abortMultipartUpload(const std::string& key, const std::string& uploadId) const {
    sendObject("AbortMultipartUpload", "DELETE", key, {{"uploadId", uploadId}}, "", {});
}

std::optional<ObjectHead> S3Client::headObject(const std::string& key,
                                               const std::string& versionId) const {
    Pairs query;
    if (!versionId.empty()) query.emplace_back("versionId", versionId);
    try {
        const Answer answer = sendObject("HeadObject", "HEAD", key, query, "", {});
        ObjectHead head;
        curl_off_t length = 0;
        // A missing or unreadable length gives size 0, and a missing or unreadable date gives
        // lastModified 0, so 0 can also mean that the store did not say.
        head.size = std::sscanf(answer.header("content-length").c_str(), "%" CURL_FORMAT_CURL_OFF_T,
                                &length) == 1
                        ? static_cast<std::int64_t>(length)
                        : 0;
        head.contentType = answer.header("content-type");
        head.etag = answer.header("etag");
        const time_t modified = curl_getdate(answer.header("last-modified").c_str(), nullptr);
        head.lastModified = modified > 0 ? static_cast<double>(modified) : 0;
        head.versionId = answer.header("x-amz-version-id");
        return head;
    } catch (const S3Error& error) {
        // A HEAD refusal has no error code, so the status alone decides. Other failures are
        // thrown, so an unreachable store is not taken for a missing object.
        if (error.status == 404) return std::nullopt;
        throw;
    }
}

// Fetches one page; the caller asks for the next with the continuation token. With `folders` set,
// prefix "a/" reports "a/b/" once in place of each key below it.
Listing S3Client::listObjects(const ListQuery& list) const {
    Pairs query = {{"list-type", "2"}, {"max-keys", std::to_string(list.maxKeys)}};
    if (!list.prefix.empty()) query.emplace_back("prefix", list.prefix);
    if (!list.startAfter.empty()) query.emplace_back("start-after", list.startAfter);
    if (!list.continuationToken.empty()) {
        query.emplace_back("continuation-token", list.continuationToken);
    }
    if (list.folders) query.emplace_back("delimiter", "/");
    const Answer answer = sendBucket("ListObjectsV2", "GET", query);
    try {
        return parseListing(answer.body);
    } catch (const std::runtime_error& error) {
        throw S3Error(error.what(), answer.status, "");
    }
}

VersionListing S3Client::listVersions(const VersionQuery& list) const {
    Pairs query = {{"versions", ""}, {"max-keys", std::to_string(list.maxKeys)}};
    if (!list.prefix.empty()) query.emplace_back("prefix", list.prefix);
    // The two markers go together: the key marker alone resumes after all versions of that key,
    // while the version marker resumes among them. A caller that drops the second would skip
    // versions when a page ends in the middle of a key.
    if (!list.keyMarker.empty()) query.emplace_back("key-marker", list.keyMarker);
    if (!list.versionIdMarker.empty())
        query.emplace_back("version-id-marker", list.versionIdMarker);
    if (list.folders) query.emplace_back("delimiter", "/");
    const Answer answer = sendBucket("ListObjectVersions", "GET", query);
    try {
        return parseVersions(answer.body);
    } catch (const std::runtime_error& error) {
        throw S3Error(error.what(), answer.status, "");
    }
}

std::string S3Client::versioning() const {
    const Answer answer = sendBucket("GetBucketVersioning", "GET", {{"versioning", ""}});
    try {
        return parseVersioningStatus(answer.body);
    } catch (const std::runtime_error& error) {
        throw S3Error(error.what(), answer.status, "");
    }
}

// With a version id that version is gone for good; without one, a bucket that keeps versions only
// puts a delete marker on top. S3 answers success for a key that is not there, so a repeated
// delete does not throw.
void S3Client::deleteObject(const std::string& key, const std::string& versionId) const {
    Pairs query;
    if (!versionId.empty()) query.emplace_back("versionId", versionId);
    sendObject("DeleteObject", "DELETE", key, query, "", {});
}

std::string S3Client::copyObjectVersion(const std::string& key, const std::string& versionId,
                                        const std::string& contentType) const {
    // The source header names bucket and key whatever the address style, hence the fixed `true`.
    // The copy becomes the newest version of the same key, which brings an old version back.
    const std::string source =
        objectPath(config_.bucket, key, true) + "?versionId=" + platform::percentEncode(versionId);
    // Copying an object onto itself is refused unless its metadata is replaced.
    const Answer answer = sendObject("CopyObject", "PUT", key, {}, "",
                                     {{"x-amz-copy-source", source},
                                      {"x-amz-metadata-directive", "REPLACE"},
                                      {"Content-Type", contentType}});
    // A copy that fails once under way is still answered 200, with the error as the body.
    if (const auto error = parseError(answer.body)) {
        // sendTo() searches a good answer's body only for POST, so this PUT looks for itself.
        // Status 500 stands in for the misleading 200.
        throw S3Error("The object store refused CopyObject (" + error->code + ")", 500,
                      error->code);
    }
    return answer.header("x-amz-version-id");
}

// Returns the id of the version just written, by which NameClaims later finds its own claim; it is
// empty when the store sends no such header.
std::string S3Client::putObject(const std::string& key, const std::string& body,
                                const std::string& contentType) const {
    return sendObject("PutObject", "PUT", key, {}, body, {{"Content-Type", contentType}})
        .header("x-amz-version-id");
}

std::optional<std::string> S3Client::getObject(const std::string& key,
                                               const std::string& versionId) const {
    Pairs query;
    if (!versionId.empty()) query.emplace_back("versionId", versionId);
    try {
        return sendObject("GetObject", "GET", key, query, "", {}).body;
    } catch (const S3Error& error) {
        // A missing key and a missing version both give nothing, which NameClaims::keysOf() relies
        // on when a claim was swept between the listing and the read.
        if (error.status == 404) return std::nullopt;
        throw;
    }
}

// Asks for a single part because only the success of the call matters. The error code decides and
// not the status, so a missing bucket, also a 404, is thrown and not reported as a missing upload.
bool S3Client::uploadExists(const std::string& key, const std::string& uploadId) const {
    try {
        sendObject("ListParts", "GET", key, {{"max-parts", "1"}, {"uploadId", uploadId}}, "", {});
        return true;
    } catch (const S3Error& error) {
        if (error.code == "NoSuchUpload" || error.code == "NoSuchKey") return false;
        throw;
    }
}

// Fetches one page of uploads begun and neither completed nor aborted. One key can have several,
// so the upload id marker is needed with the key marker to go on among them.
PendingUploadPage S3Client::listPendingUploads(const std::string& prefix,
                                               const std::string& keyMarker,
                                               const std::string& uploadIdMarker,
                                               std::int64_t maxUploads) const {
    Pairs query = {{"uploads", ""}, {"max-uploads", std::to_string(maxUploads)}};
    if (!prefix.empty()) query.emplace_back("prefix", prefix);
    if (!keyMarker.empty()) query.emplace_back("key-marker", keyMarker);
    if (!uploadIdMarker.empty()) query.emplace_back("upload-id-marker", uploadIdMarker);
    const Answer answer = sendBucket("ListMultipartUploads", "GET", query);
    try {
        return parsePendingUploads(answer.body);
    } catch (const std::runtime_error& error) {
        throw S3Error(error.what(), answer.status, "");
    }
}

}  // namespace s3
