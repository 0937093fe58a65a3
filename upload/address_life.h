#pragma once

#include <optional>

namespace Uploader {

// How long before its whole-file address expires a file waiting to be sent is signed again: the
// drive still holds its name for the same run then, so it keeps its key.
inline constexpr double RESIGN_BEFORE_SECONDS = 600;

// When a file signed at `signedAt` (the run's clock, in seconds) is to be signed again before it
// is sent, given the lifetime the drive said its addresses have: RESIGN_BEFORE_SECONDS before they
// expire, or halfway through a lifetime shorter than twice that. Without a lifetime (a drive that
// names none), never.
double resignAt(double signedAt, std::optional<double> lifetime);

}  // namespace Uploader
