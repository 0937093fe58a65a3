/*
 * Decides whether a held key is closed to a request, and builds the candidate names and the 429
 * refusals that go with holding keys.
 */
#include "drive/store/key_hold.h"

#include "drive/store/keys.h"

namespace drive {

// A hold ends at the very moment `until`: with until = 100 it blocks at 99.9 but not at 100.
bool keepsOff(const KeyHold& hold, double now, const std::string& run, const std::string& wanted) {
    if (hold.until <= now) return false;
    return run.empty() || hold.run != run || hold.wanted != wanted;
}

std::string candidateKey(const std::string& wanted, int n) {
    return n == 1 ? wanted : numberedKey(wanted, n);
}

DriveError tooManyHeld(std::size_t max) {
    return DriveError(429, "This sign-in holds the names of " + std::to_string(max) +
                               " files not sent yet, the most it may; send those first");
}

DriveError tooManyClaims(std::size_t max) {
    return DriveError(429, "This sign-in asked for names " + std::to_string(max) +
                               " times in three days, the most it may; try again later");
}

}  // namespace drive
