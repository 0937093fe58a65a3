#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace API {

struct HttpRequest;
struct HttpResponse;

struct SessionOptions {
    // Cookie jar file (Netscape cookie-file format). Created 0600 in a 0700 folder when missing.
    std::filesystem::path cookieJar;
    // A request that moves no data for this long ends in a transport failure; a transfer that
    // keeps moving is never cut off. Also bounds the time to connect.
    std::int64_t stallSeconds = 60;
    // A PEM file of the certificate authorities that servers are verified against, in place of
    // the system's (libcurl's default bundle and folder). Empty: the system's.
    std::filesystem::path authorities{};

    // The jar under the user's data directory ($XDG_DATA_HOME, else ~/.local/share).
    static SessionOptions defaults();
};

// The HTTP session every drive and object-store request goes through: a cookie store kept in the
// jar file (loaded when the session is made, rewritten atomically after every answer that sets a
// cookie, without the cookies that end with the program), a DNS and TLS-session cache shared by
// all threads, the certificate authorities read once for every TLS connection, and reused
// connections. Safe to use from any number of threads at once; each request blocks only its
// caller.
//
// Before each request the session reads the jar again when another program changed it (a sign-in
// or sign-out made there), so every program of the user shares one sign-in.
//
// When the jar cannot be read or written the session still works, with its cookies kept in
// memory only.
class Session {
  public:
    explicit Session(SessionOptions options = SessionOptions::defaults());
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const SessionOptions& options() const;

    // Why the cookie jar could not be prepared or last written, or nothing when it was.
    std::optional<std::string> jarFailure() const;

    // The cookies the session holds, as libcurl lists them (cookie-file lines), after reading the
    // jar again when another program changed it. Touches only the jar on disk, never the network.
    std::vector<std::string> cookieLines();

    // Sends one request and blocks until its answer is in. Redirects are followed only within
    // the request's origin (scheme, host and port); any other comes back as the answer. A kept
    // answer body may be at most the request's answerMax once decompressed, and compressed only
    // with gzip.
    // Throws APIError (status 0) for a transport failure, cancellation, an address that is not
    // http(s) or an answer refused as above; never for a status.
    HttpResponse perform(const HttpRequest& request);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process's session, made with SessionOptions::defaults() on first use (once, even when
// several threads ask at the same time) and kept until the process ends. While a SessionScope
// is alive, the scope's session instead.
Session& session();

// Makes every API operation, on any thread, use `session` until the scope ends. For tests, which
// need a jar of their own and a short stall limit; not meant to overlap with running requests.
class SessionScope {
  public:
    explicit SessionScope(Session& session);
    ~SessionScope();
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;

  private:
    Session* previous_;
};

}  // namespace API
