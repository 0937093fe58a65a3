#pragma once

#include <cstddef>
#include <cstdint>

// The drive's fixed limits and lifetimes, in one place so that the rules they encode can be read
// together.
namespace drive {

// A whole-file address: the program signs every small file of a drop at once and then sends
// them a few at a time, so the last one may start long after signing.
inline constexpr double PUT_ADDRESS_SECONDS = 24 * 3600.0;
// A part address: the program cannot ask for fresh ones, so they outlast a slow upload of a
// very large file.
inline constexpr double PART_ADDRESS_SECONDS = 2 * 24 * 3600.0;
// An unfinished multipart upload is discarded once its part addresses have all expired.
inline constexpr double STALE_UPLOAD_SECONDS = 3 * 24 * 3600.0;
// How long a sign-in lasts; long enough for the program to stay signed in across restarts.
inline constexpr double SESSION_SECONDS = 30 * 24 * 3600.0;
// How often unfinished uploads, temporary files and ended sessions are cleaned away.
inline constexpr double SWEEP_SECONDS = 3600.0;

// Bodies of JSON requests. Sign-in is open to anyone, so its bound is small.
inline constexpr std::size_t LOGIN_BODY_MAX = 16 * 1024;
inline constexpr std::size_t JSON_BODY_MAX = 4 * 1024 * 1024;

// The body of a refused request, up to this size, is read and dropped, so that the client sees
// the answer and can reuse the connection; past it, the connection is closed instead.
inline constexpr std::size_t DISCARD_BODY_MAX = 16 * 1024 * 1024;

inline constexpr std::size_t KEY_MAX = 1024;
inline constexpr std::size_t RUN_TOKEN_MAX = 64;
inline constexpr std::size_t SEGMENT_MAX = 255;
inline constexpr std::size_t CONTENT_TYPE_MAX = 200;
inline constexpr std::size_t FILES_PER_REQUEST_MAX = 10000;
inline constexpr std::int64_t PARTS_MAX = 10000;
// "name (2).ext" and onwards; past this the name is refused.
inline constexpr int NUMBERED_NAMES_MAX = 10000;

inline constexpr std::int64_t LINK_DAYS_MIN = 1;
inline constexpr std::int64_t LINK_DAYS_MAX = 7;

// Worker threads: every file and part the program sends at once, plus its JSON requests and a
// few browsers.
inline constexpr std::size_t WORKER_THREADS = 64;

}  // namespace drive
