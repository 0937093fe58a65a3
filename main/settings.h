#pragma once

#include "main/drive_address.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// Program-wide settings, fixed once at the very start of the process and read-only afterwards.

// Leading part of the object-key prefix of every upload.
inline const std::string DROP_PREFIX = "Vezo/";
// Lifetime of share links, in days.
inline constexpr std::int64_t LINK_DAYS = 7;
// Files uploaded at the same time.
inline constexpr std::int64_t PARALLEL = 4;
// Files of this size or larger go as multipart uploads (24 MiB).
inline constexpr std::int64_t MULTIPART_MIN = 25'165'824;
// Smallest part of a multipart upload (8 MiB).
inline constexpr std::int64_t PART_MIN = 8'388'608;
// Most parts of one file in flight at the same time.
inline constexpr std::int64_t PART_PARALLEL = 6;
// Attempts per part before the part, and the file, fail.
inline constexpr std::int64_t PART_RETRIES = 3;

static_assert(PART_PARALLEL >= 0 && PART_RETRIES >= 1);

// The drive's address when nothing else names one; a build setting.
const std::string& defaultBase();

// Thrown by fixSettings when the drive address is unusable; what() is one line for the user.
class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Fixes BASE from `address`, taken unchanged. Throws SettingsError, naming where the address
// came from, when it is not an absolute http(s) URL; BASE is then left as it was.
void fixSettings(const DriveAddress& address);
// The same with the value of DRIVE_URL (nullptr when the variable is unset), or the built-in
// default.
void fixSettings(const char* driveUrl);

// The drive service's base address. Every API path is appended to it.
const std::string& BASE();
// BASE and where it came from.
const DriveAddress& driveAddress();
