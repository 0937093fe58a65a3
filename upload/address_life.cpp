/*
 * Computes a re-signing time from its arguments alone, with infinity standing for never.
 */
#include "upload/address_life.h"

#include <algorithm>
#include <limits>

namespace Uploader {

double resignAt(double signedAt, std::optional<double> lifetime) {
    if (!lifetime) return std::numeric_limits<double>::infinity();
    const double life = std::max(*lifetime, 0.0);
    // A lifetime of 3600 gives signedAt + 3000; one of 300 gives signedAt + 150.
    return signedAt + life - std::min(RESIGN_BEFORE_SECONDS, life / 2);
}

}  // namespace Uploader
