#include "api/session.h"

#include "api/api_error.h"
#include "api/cookie_jar.h"
#include "api/cookie_lines.h"
#include "api/http.h"
#include "api/redirect.h"
#include "api/transfer_control.h"
#include "api/transport_error.h"
#include "platform/header_text.h"
#include "platform/xdg.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace API {
namespace {

// Requests that wait for their answer longer than this many seconds while moving less than one
// byte a second are stalled.
constexpr long LOW_SPEED_BYTES = 1;
// Idle handles kept for reuse: each keeps its own warm connections.
constexpr std::size_t MAX_IDLE_HANDLES = 32;
// Connections each handle keeps open once its request ends (libcurl's default, said here since
// the pool remembers as many origins per handle): a file's task asks the drive and its store in
// turn, and on a slow link a connection made again costs a round trip or more.
constexpr long CONNECTIONS_KEPT = 5;

constexpr const char* ANSWER_TOO_LARGE = "The server's answer was too large to read.";
// The one compression asked for, and so the only one a kept answer may come in.
constexpr const char* WANTED_ENCODING = "gzip";
constexpr int MAX_REDIRECTS = 16;
// How long the certificate authorities read are used before they are read again, so that a
// long-running program sees the system's changes to them: libcurl's own default for its cache.
constexpr std::chrono::hours AUTHORITIES_KEPT{24};

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// One owner per easy handle; freeing it also drops the handle's connections.
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

// A handle of the pool, with the origins of the connections it may still hold open, the most
// recently used first. A request takes a handle that has been to its origin, so that it finds
// that connection warm rather than opening one more: after a file's PUT to the store, its
// handle goes back to the pool holding a connection to the store, and the drive request that
// comes next takes another handle that holds one to the drive.
struct PooledHandle {
    EasyHandle handle;
    std::vector<Origin> origins;
};

struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// Shared by every TLS connection that uses it (each holds a reference of its own once set up) and
// by the requests in flight, so a store read again later never frees one still in use.
using AuthorityStore = std::shared_ptr<X509_STORE>;

// The certificate authorities in `file`, or else where libcurl looks for them by default: its
// bundle file, read whole, and its folder of hashed certificates, read one certificate at a time
// when a verification needs it. Nothing when libcurl's TLS is not OpenSSL or they cannot be read:
// libcurl then reads them itself, and reports what it cannot read.
AuthorityStore readAuthorities(const std::filesystem::path& file) {
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    if (!curl->ssl_version || std::strncmp(curl->ssl_version, "OpenSSL/", 8) != 0) return nullptr;
    const char* bundle = file.empty() ? curl->cainfo : file.c_str();
    const char* folder = file.empty() ? curl->capath : nullptr;
    if (!bundle && !folder) return nullptr;
    AuthorityStore store(X509_STORE_new(), X509_STORE_free);
    bool read = store && (!bundle || X509_STORE_load_file(store.get(), bundle) == 1) &&
                (!folder || X509_STORE_load_path(store.get(), folder) == 1);
    // What failed is libcurl's to report when it reads them itself; a stale error left on this
    // thread's queue would be read as the cause of a later TLS failure.
    ERR_clear_error();
    return read ? store : nullptr;
}

// Called by libcurl (OpenSSL only) for each new TLS connection, before its handshake.
CURLcode useAuthorities(CURL*, void* context, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Which version of the jar file a session last read or wrote: another program (the tray beside
// the command line) that signs in or out replaces the file, and with it these.
struct JarStamp {
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const JarStamp&) const = default;
};

JarStamp jarStamp(const std::filesystem::path& jar) {
    struct stat info {};
    if (::stat(jar.c_str(), &info) != 0) return {};
    return {info.st_ino, info.st_size,
            std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void initCurlOnce() {
    // The programs' main may have called it too: libcurl counts the calls.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Whether every coding listed in a Content-Encoding value is one the request asked for.
bool isWantedEncoding(std::string_view value) {
    while (!value.empty()) {
        auto comma = value.find(',');
        std::string_view coding = platform::trim(value.substr(0, comma));
        if (!coding.empty() && !equalsIgnoringCase(coding, WANTED_ENCODING) &&
            !equalsIgnoringCase(coding, "identity")) {
            return false;
        }
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    return true;
}

// The request body as libcurl pulls it: bytes in memory or a file read in place, rewindable so
// that a redirect or a retry on a fresh connection can send it again.
struct BodySource {
    std::string_view bytes;
    int fd = -1;
    std::int64_t start = 0;  // where the body begins in the file
    std::int64_t size = 0;
    std::int64_t offset = 0;
    FileIdentity identity;  // the file's, as the body was planned
    bool changed = false;
    bool readFailed = false;
};

// Everything the callbacks of one request touch. Lives on the requesting thread's stack; libcurl
// calls the callbacks on that same thread, inside curl_easy_perform.
struct Exchange {
    HttpResponse response;
    bool keepBody = true;
    std::size_t answerMax = ANSWER_MAX;
    bool cookieSet = false;
    bool tooLarge = false;
    bool unwantedEncoding = false;
    TransferControl* control = nullptr;
    BodySource source;
};

// The digest header of the body as it is read now. A file that cannot be read to the end is not
// sent: it has shrunk since it was planned, or fails to read.
std::string digestOf(BodyDigest digest, const BodySource& source) {
    if (source.fd < 0)
        return digestHeader(digest, source.bytes.substr(0, static_cast<std::size_t>(source.size)));
    auto header = digestHeader(digest, source.fd, source.start, source.size);
    if (!header) {
        throw APIError(identityOf(source.fd) == source.identity ? FILE_UNREADABLE : FILE_CHANGED,
                       0);
    }
    return *header;
}

size_t readBody(char* buffer, size_t size, size_t count, void* context) {
    auto& source = static_cast<Exchange*>(context)->source;
    auto wanted = static_cast<std::int64_t>(size * count);
    std::int64_t length = std::min(wanted, source.size - source.offset);
    if (length <= 0) return 0;
    if (source.fd < 0) {
        std::memcpy(buffer, source.bytes.data() + source.offset, static_cast<size_t>(length));
    } else {
        ssize_t got;
        do {
            got = ::pread(source.fd, buffer, static_cast<size_t>(length),
                          source.start + source.offset);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            source.readFailed = true;
            return CURL_READFUNC_ABORT;
        }
        // Fewer bytes than announced would leave the server waiting for the rest.
        if (got == 0) {
            source.changed = true;
            return CURL_READFUNC_ABORT;
        }
        length = got;
        // The last byte goes only if the file is still as it was planned: otherwise the store
        // would keep bytes read from two states of it.
        if (source.offset + length == source.size && identityOf(source.fd) != source.identity) {
            source.changed = true;
            return CURL_READFUNC_ABORT;
        }
    }
    source.offset += length;
    return static_cast<size_t>(length);
}

int seekBody(void* context, curl_off_t offset, int origin) {
    auto& source = static_cast<Exchange*>(context)->source;
    if (origin != SEEK_SET || offset < 0 || offset > source.size) return CURL_SEEKFUNC_CANTSEEK;
    source.offset = offset;
    return CURL_SEEKFUNC_OK;
}

size_t onHeader(char* data, size_t size, size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    size_t length = size * count;
    std::string_view line = platform::trim(std::string_view(data, length));
    // A status line starts a new answer (after "100 Continue" or a redirect): keep the last only.
    if (line.starts_with("HTTP/")) {
        exchange.response.headers.clear();
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string_view name = platform::trim(line.substr(0, colon));
    std::string_view value = platform::trim(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "set-cookie")) exchange.cookieSet = true;
    if (exchange.keepBody && equalsIgnoringCase(name, "content-encoding") &&
        !isWantedEncoding(value)) {
        exchange.unwantedEncoding = true;
        return 0;
    }
    exchange.response.headers.emplace_back(name, value);
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    size_t length = size * count;
    if (!exchange.keepBody) return length;
    if (exchange.response.body.size() + length > exchange.answerMax) {
        exchange.tooLarge = true;
        return 0;
    }
    exchange.response.body.append(data, length);
    return length;
}

void countSent(Exchange& exchange, curl_off_t sent) {
    // Only file data counts: a drive request's JSON body is no part of what the upload sends.
    if (exchange.source.fd < 0) return;
    // After a rewind libcurl counts from zero again; bytes already counted are not counted twice.
    if (sent > exchange.response.counted) {
        exchange.control->addSent(sent - exchange.response.counted);
        exchange.response.counted = sent;
    }
}

// libcurl calls this about once a second even while nothing moves, so a cancel is seen promptly.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto& exchange = *static_cast<Exchange*>(context);
    if (exchange.control->cancelled()) return 1;
    countSent(exchange, sent);
    return 0;
}

std::string failureMessage(CURLcode code, const Exchange& exchange) {
    if (exchange.tooLarge) return ANSWER_TOO_LARGE;
    if (exchange.unwantedEncoding) return transportMessage(CURLE_BAD_CONTENT_ENCODING);
    if (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_READ_ERROR) {
        if (exchange.source.changed) return FILE_CHANGED;
        if (exchange.source.readFailed) return FILE_UNREADABLE;
        if (exchange.control && exchange.control->cancelled()) return TRANSFER_CANCELLED;
    }
    return transportMessage(code);
}

std::atomic<Session*> scopedSession{nullptr};

// The cookies a handle holds, as libcurl lists them.
std::vector<std::string> cookiesOf(CURL* handle) {
    curl_slist* cookies = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return {};
    std::vector<std::string> lines;
    for (curl_slist* line = cookies; line; line = line->next) lines.emplace_back(line->data);
    curl_slist_free_all(cookies);
    return lines;
}

// The cookies of a jar file, read by libcurl (which also drops those that have expired).
std::vector<std::string> readJar(const std::filesystem::path& jar) {
    EasyHandle loader(curl_easy_init());
    if (!loader) return {};
    curl_easy_setopt(loader.get(), CURLOPT_COOKIEFILE, jar.c_str());
    curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, "RELOAD");
    return cookiesOf(loader.get());
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (equalsIgnoringCase(field, name)) return value;
    }
    return std::nullopt;
}

SessionOptions SessionOptions::defaults() {
    SessionOptions options;
    options.cookieJar = platform::dataHome() / platform::APP_FOLDER / "cookies.txt";
    return options;
}

struct Session::Impl {
    explicit Impl(SessionOptions options);
    ~Impl();

    // Sends one request without following a redirect; `location` receives the address a
    // redirect answer points to.
    HttpResponse send(const HttpRequest& request, std::string& location);
    PooledHandle take(const Origin& origin);
    void give(PooledHandle pooled, const Origin& origin);
    // The store every TLS connection verifies its server with, or nothing (libcurl's own then).
    AuthorityStore authorities();
    void trustAuthorities(CURL* handle, const AuthorityStore& store);
    std::vector<std::string> cookieCopy();
    // Takes into the session's cookies what one request's answer changed, and rewrites the jar.
    void keepCookies(const std::vector<std::string>& sent, CURL* handle);
    void reloadJarIfChanged();

    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->shareLocks[data].lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)->shareLocks[data].unlock();
    }

    const SessionOptions options;
    // DNS answers and TLS sessions are shared by every handle; connections are not, since
    // libcurl does not support sharing them between threads. Each handle keeps its own, and
    // handles are reused, so connections are reused too.
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

    // Nor cookies: libcurl 8.12 to 8.14 (Debian 13 has 8.14) corrupts a cookie store shared by
    // handles that run at once, even under the share's locks, and then crashes or loops for ever
    // (https://github.com/curl/curl/issues/16838). The session keeps them here instead; each
    // request's handle gets a copy and brings back what its answer changed.
    std::mutex cookieMutex;
    std::vector<std::string> cookies;  // guarded by cookieMutex

    std::mutex poolMutex;
    std::vector<PooledHandle> idle;  // the handle given back last at the end

    // libcurl (7.88, with the system's bundle and folder both set) parses the whole bundle again
    // for every TLS connection and keeps it as long as the connection: 145 certificates on
    // Debian, 0.7 MiB of heap and a few milliseconds of CPU each, for each of the 16 connections
    // of four large files at once. One store read on the first TLS request serves them all.
    std::mutex authorityMutex;
    // Whether authorityStore holds the last reading, even an empty one.
    bool authoritiesRead = false;
    AuthorityStore authorityStore;
    std::chrono::steady_clock::time_point authoritiesReadAt;

    // Serialises jar writes; each writes the whole store as it is when it takes the lock, so the
    // last write always holds every cookie stored before it. Taken before cookieMutex.
    std::mutex jarMutex;
    bool jarUsable = false;
    std::optional<std::string> jarFailure;  // why the jar was last not saved; under jarMutex
    // The jar as this session last read or wrote it; guarded by jarMutex.
    JarStamp jarSeen;
};

Session::Impl::Impl(SessionOptions opts) : options(std::move(opts)) {
    initCurlOnce();
    share = curl_share_init();
    if (!share) throw std::bad_alloc();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlockShare);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

    if (options.cookieJar.empty()) return;
    try {
        cookie_jar::prepare(options.cookieJar);
        jarUsable = true;
    } catch (const std::exception& error) {
        jarFailure = error.what();
        return;  // cookies stay in memory for this run
    }
    cookies = readJar(options.cookieJar);
    jarSeen = jarStamp(options.cookieJar);
}

Session::Impl::~Impl() {
    idle.clear();  // handles first: they are attached to the share
    curl_share_cleanup(share);
}

PooledHandle Session::Impl::take(const Origin& origin) {
    {
        std::lock_guard lock(poolMutex);
        if (!idle.empty()) {
            // The last one given back that has been to the origin, else the last one given back.
            auto found = std::find_if(idle.rbegin(), idle.rend(), [&](const PooledHandle& pooled) {
                return std::find(pooled.origins.begin(), pooled.origins.end(), origin) !=
                       pooled.origins.end();
            });
            auto at = found == idle.rend() ? idle.end() - 1 : std::next(found).base();
            PooledHandle pooled = std::move(*at);
            idle.erase(at);
            return pooled;
        }
    }
    return {EasyHandle(curl_easy_init()), {}};
}

void Session::Impl::give(PooledHandle pooled, const Origin& origin) {
    // Resetting drops the options (and pointers into the finished request) but keeps the
    // handle's connections, DNS cache and share. It leaves the list of cookie files behind, which
    // every request adds to; clearing it here keeps it from leaking.
    CURL* h = pooled.handle.get();
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    curl_easy_reset(h);
    std::vector<Origin>& origins = pooled.origins;
    origins.erase(std::remove(origins.begin(), origins.end(), origin), origins.end());
    origins.insert(origins.begin(), origin);
    // libcurl closes the connection used longest ago when it keeps too many.
    if (origins.size() > static_cast<std::size_t>(CONNECTIONS_KEPT))
        origins.resize(CONNECTIONS_KEPT);
    std::lock_guard lock(poolMutex);
    if (idle.size() < MAX_IDLE_HANDLES) idle.push_back(std::move(pooled));
}

AuthorityStore Session::Impl::authorities() {
    std::lock_guard lock(authorityMutex);
    const auto now = std::chrono::steady_clock::now();
    if (!authoritiesRead || now - authoritiesReadAt >= AUTHORITIES_KEPT) {
        authorityStore = readAuthorities(options.authorities);
        authoritiesRead = true;
        authoritiesReadAt = now;
    }
    return authorityStore;
}

void Session::Impl::trustAuthorities(CURL* h, const AuthorityStore& store) {
    if (store && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &useAuthorities) == CURLE_OK) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store.get());
        // Nothing for libcurl to read itself.
        curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else if (!options.authorities.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, options.authorities.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
}

std::vector<std::string> Session::Impl::cookieCopy() {
    std::lock_guard lock(cookieMutex);
    return cookies;
}

void Session::Impl::keepCookies(const std::vector<std::string>& sent, CURL* handle) {
    const std::vector<std::string> received = cookiesOf(handle);
    std::lock_guard lock(jarMutex);
    std::vector<std::string> lines;
    {
        std::lock_guard cookieLock(cookieMutex);
        cookies = cookie_lines::merge(std::move(cookies), sent, received);
        lines = cookies;
    }
    if (!jarUsable) return;
    try {
        cookie_jar::write(options.cookieJar, cookie_jar::text(lines));
        jarSeen = jarStamp(options.cookieJar);
        jarFailure.reset();
    } catch (const std::exception& error) {
        // The answer itself succeeded; the cookie is kept in memory for this run.
        jarFailure = error.what();
    }
}

void Session::Impl::reloadJarIfChanged() {
    if (!jarUsable) return;
    std::lock_guard lock(jarMutex);
    const JarStamp now = jarStamp(options.cookieJar);
    if (now == jarSeen) return;
    // The jar on disk is the newer truth: a sign-out elsewhere must drop our session cookie too.
    std::vector<std::string> read = readJar(options.cookieJar);
    {
        std::lock_guard cookieLock(cookieMutex);
        cookies = std::move(read);
    }
    jarSeen = now;
}

Session::Session(SessionOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Session::~Session() = default;

const SessionOptions& Session::options() const { return impl_->options; }

std::vector<std::string> Session::cookieLines() {
    impl_->reloadJarIfChanged();
    return impl_->cookieCopy();
}

std::optional<std::string> Session::jarFailure() const {
    std::lock_guard lock(impl_->jarMutex);
    return impl_->jarFailure;
}

HttpResponse Session::perform(const HttpRequest& request) {
    impl_->reloadJarIfChanged();
    HttpRequest hop = request;
    for (int redirects = 0;; ++redirects) {
        std::string location;
        HttpResponse response = impl_->send(hop, location);
        if (!isRedirect(response.status) || location.empty() || !sameOrigin(hop.url, location)) {
            return response;
        }
        if (redirects == MAX_REDIRECTS) {
            throw APIError(transportMessage(CURLE_TOO_MANY_REDIRECTS), 0);
        }
        if (hop.control) hop.control->addSent(-response.counted);  // counted again when re-sent
        redirect(hop, response.status, location);
    }
}

HttpResponse Session::Impl::send(const HttpRequest& request, std::string& location) {
    if (request.control && request.control->cancelled()) throw APIError(TRANSFER_CANCELLED, 0);
    const std::optional<Origin> origin = originOf(request.url);
    if (!origin || (origin->scheme != "http" && origin->scheme != "https")) {
        throw APIError(BAD_ADDRESS, 0);
    }
    const std::string& scheme = origin->scheme;

    Exchange exchange;
    exchange.keepBody = request.keepAnswerBody;
    exchange.answerMax = request.answerMax;
    exchange.control = request.control;

    FileDescriptor file(request.bodyFile ? ::open(request.bodyFile->c_str(), O_RDONLY | O_CLOEXEC)
                                         : -1);
    if (request.bodyFile) {
        struct stat info {};
        const auto identity = file.get() < 0 ? std::nullopt : identityOf(file.get());
        if (!identity || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            throw APIError(FILE_UNREADABLE, 0);
        }
        exchange.source.fd = file.get();
        exchange.source.size = identity->size;
        exchange.source.identity = *identity;
        if (request.bodyRange) {
            const FileRange& range = *request.bodyRange;
            if (*identity != range.file) throw APIError(FILE_CHANGED, 0);
            exchange.source.start = range.offset;
            exchange.source.size = range.length;
        }
    } else if (request.body) {
        exchange.source.bytes = *request.body;
        exchange.source.size = static_cast<std::int64_t>(request.body->size());
    }

    HeaderList headers;
    auto addHeader = [&headers](const char* line) {
        curl_slist* longer = curl_slist_append(headers.get(), line);
        if (!longer) throw APIError(transportMessage(CURLE_OUT_OF_MEMORY), 0);
        (void)headers.release();
        headers.reset(longer);
    };
    for (const auto& line : request.headers) addHeader(line.c_str());
    if (request.digest != BodyDigest::None)
        addHeader(digestOf(request.digest, exchange.source).c_str());
    // Bodies go out at once instead of after a round trip asking the server's leave, unless the
    // request expects a refusal.
    addHeader(request.askFirst ? "Expect: 100-continue" : "Expect:");

    // Held until the request ends: a store read again meanwhile leaves this one alive.
    const AuthorityStore store = scheme == "https" ? authorities() : nullptr;
    PooledHandle pooled = take(*origin);
    if (!pooled.handle) throw APIError(transportMessage(CURLE_OUT_OF_MEMORY), 0);
    CURL* h = pooled.handle.get();
    trustAuthorities(h, store);
    const long stall = static_cast<long>(options.stallSeconds);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    // The handle's own cookie store, on and holding the session's cookies, and no others: a
    // reused handle still holds those of its last request.
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
    const std::vector<std::string> sentCookies = cookieCopy();
    for (const std::string& line : sentCookies) {
        curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, CONNECTIONS_KEPT);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Each handle keeps connections of its own and sends one request at a time, so HTTP/2 would
    // multiplex nothing; its uploads cost libcurl many times the CPU of HTTP/1.1 ones (128 MiB
    // over TLS: 15 s against under 1 s), which on a fast link is the upload's limit.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, stall);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_BYTES);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall);
    // Transfers drop the store's answer unread: nothing to decompress.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING,
                     request.keepAnswerBody ? WANTED_ENCODING : static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "nubela-vezo");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    if (request.control) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
    }
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{exchange.source.size});
        curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                         exchange.source.bytes.empty() ? "" : exchange.source.bytes.data());
    } else if (request.method == "PUT") {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t{exchange.source.size});
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &readBody);
        curl_easy_setopt(h, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &seekBody);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &exchange);
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t uploaded = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    char* redirectUrl = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirectUrl) == CURLE_OK && redirectUrl) {
        location = redirectUrl;
    }
    if (exchange.cookieSet) keepCookies(sentCookies, h);
    give(std::move(pooled), *origin);

    if (code != CURLE_OK) {
        if (request.control) request.control->addSent(-exchange.response.counted);
        std::string message = failureMessage(code, exchange);
        if (message == transportMessage(code) && isUnreachable(code)) {
            throw Unreachable(std::move(message));
        }
        throw APIError(std::move(message), 0);
    }
    if (request.control) countSent(exchange, uploaded);
    exchange.response.status = status;
    return std::move(exchange.response);
}

Session& session() {
    if (Session* scoped = scopedSession.load(std::memory_order_acquire)) return *scoped;
    // Made on first use, once even under concurrent first calls; never destroyed, so requests on
    // threads still running at exit never see it go.
    static Session* const shared = new Session();
    return *shared;
}

SessionScope::SessionScope(Session& session)
    : previous_(scopedSession.exchange(&session, std::memory_order_acq_rel)) {}

SessionScope::~SessionScope() { scopedSession.store(previous_, std::memory_order_release); }

}  // namespace API
