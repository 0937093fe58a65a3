#pragma once

#include <cstddef>
#include <cstdint>

// The drive's fixed limits and lifetimes, in one place so that the rules they encode can be read
// together.
namespace drive {

// A whole-file address, and the hold on its key. The program signs the small files of a drop a
// thousand at a time and sends them a few at a time; one that waits long (behind large files, or
// paused) is signed again, keeping its key, before its address expires. Short, since an address
// cannot be taken back on S3.
inline constexpr double PUT_ADDRESS_SECONDS = 3600.0;
// A part address: the program cannot ask for fresh ones, so they outlast a slow upload of a
// very large file.
inline constexpr double PART_ADDRESS_SECONDS = 2 * 24 * 3600.0;
// An unfinished multipart upload is discarded once its part addresses have all expired.
inline constexpr double STALE_UPLOAD_SECONDS = 3 * 24 * 3600.0;
// How long a sign-in lasts; long enough for the program to stay signed in across restarts.
inline constexpr double SESSION_SECONDS = 30 * 24 * 3600.0;
// How long a device that signed in keeps its mark (the longest a browser keeps a cookie).
inline constexpr double DEVICE_MARK_SECONDS = 400 * 24 * 3600.0;
// How often unfinished uploads, temporary files and ended sessions are cleaned away.
inline constexpr double SWEEP_SECONDS = 3600.0;

// Bodies of JSON requests. Sign-in is open to anyone, so its bound is small.
inline constexpr std::size_t LOGIN_BODY_MAX = 16 * 1024;
inline constexpr std::size_t JSON_BODY_MAX = 4 * 1024 * 1024;

// A request's head: at most this many header lines, and all of it (request line and headers)
// within this many seconds of the connection opening or of the answer before. A connection
// waiting that long between requests is closed too.
inline constexpr std::size_t HEADERS_MAX = 100;
// A request target (path and query) longer than this is refused before routing. The longest
// address the drive hands out is a key of KEY_MAX bytes, percent-encoded, with its signature.
inline constexpr std::size_t TARGET_MAX = 8 * 1024;
// Query parameters of a request target; the drive's own addresses carry a handful.
inline constexpr std::size_t QUERY_PARAMETERS_MAX = 100;
inline constexpr double HEAD_SECONDS = 30;
// Body bytes a refused request may still send, dropped unread, before its connection is closed
// without an answer; its answer goes out once the body has ended.
inline constexpr std::size_t DROPPED_BODY_MAX = 1024 * 1024;
// A body declared at most this long is read whole before a handler thread takes its request, and
// must have come within SMALL_BODY_SECONDS of the head, or the connection is closed. Sign-in
// bodies are among them, so slow ones hold no handler and cannot outlast the deadline.
inline constexpr std::size_t SMALL_BODY_MAX = 16 * 1024;
inline constexpr double SMALL_BODY_SECONDS = 5;
static_assert(LOGIN_BODY_MAX <= SMALL_BODY_MAX, "sign-in bodies are read before a handler runs");
// A connection that sends or takes nothing for this long while a request is under way has gone.
inline constexpr unsigned IDLE_SECONDS = 60;
// Open connections at once, and the memory each may use for its head and for reading; the
// latter also bounds the size of a head.
inline constexpr unsigned CONNECTIONS_MAX = 2048;
// Open connections from one network (an IPv4 address, an IPv6 /64) at once; one more is closed as
// soon as it opens. A trusted reverse proxy's own connections are not counted.
inline constexpr unsigned CONNECTIONS_PER_NETWORK_MAX = 128;
inline constexpr std::size_t CONNECTION_MEMORY = 64 * 1024;
// Threads that watch the connections; they never wait for a handler.
inline constexpr unsigned CONNECTION_THREADS = 4;

// Keys one sign-in session holds at once for files it has not stored yet (signed, or in a
// multipart upload not yet completed); a request for more is refused with 429. The program
// signs a thousand at a time, and a held key ends once its file is seen stored.
inline constexpr std::size_t HOLDS_PER_SESSION_MAX = 100000;
// Versions of name-claim records one session may have written within a claim's lifetime, on the
// S3 store: each signing request writes one for each folder it names, and every later signing
// in that folder lists them.
inline constexpr std::size_t CLAIM_WRITES_PER_SESSION_MAX = 10000;

inline constexpr std::size_t KEY_MAX = 1024;
inline constexpr std::size_t RUN_TOKEN_MAX = 64;
inline constexpr std::size_t SEGMENT_MAX = 255;
inline constexpr std::size_t CONTENT_TYPE_MAX = 200;
inline constexpr std::size_t FILES_PER_REQUEST_MAX = 10000;
// Keys of one batch link request: each answer entry is a signed address that may run to a few
// KiB for the longest keys, and the client takes answers of up to 16 MiB for a batch of 1000.
inline constexpr std::size_t KEYS_PER_LINK_REQUEST_MAX = 1000;
inline constexpr std::int64_t PARTS_MAX = 10000;
// "name (2).ext" and onwards; past this the name is refused.
inline constexpr int NUMBERED_NAMES_MAX = 10000;

inline constexpr std::int64_t LINK_DAYS_MIN = 1;
inline constexpr std::int64_t LINK_DAYS_MAX = 7;

// Threads that run handlers at most; a handler holds one while it reads a body or waits for the
// disk or the object store. Made as requests need them.
inline constexpr std::size_t WORKER_THREADS = 256;

}  // namespace drive
