#pragma once

#include "drive/common/drive_error.h"
#include "drive/common/limits.h"

#include <cstddef>
#include <string>

// How a key handed out for a new file is held (the rule that hands keys out is KeyRoom's).
namespace drive {

// A key handed out: until when, to which upload run (the client's token, empty for none), for
// which wanted name (the key may be a numbered form of it), to which sign-in session (its
// sessionId, empty for the drive's own holds), for which content type, and, in a bucket shared
// by several drives, the version of the claim that holds it there (empty until claimed, and
// always on local disk).
struct KeyHold {
    double until = 0;
    std::string run;
    std::string wanted;
    std::string session;
    std::string contentType = "";
    std::string claim = "";
};

// How much one sign-in session may take of a store at once (see limits.h).
struct SessionShare {
    std::size_t keys = HOLDS_PER_SESSION_MAX;
    std::size_t claimWrites = CLAIM_WRITES_PER_SESSION_MAX;
};

// Whether the hold keeps the key from a request of `run` for the name `wanted` at `now`: a
// lapsed hold keeps it from no one; a live one from everyone but the same run asking for the
// same name. A request of no run is always kept off.
bool keepsOff(const KeyHold& hold, double now, const std::string& run, const std::string& wanted);

// The n-th key tried for a wanted name (n ≥ 1): the name itself, then its numbered forms
// "a (2).txt", "a (3).txt" … up to NUMBERED_NAMES_MAX.
std::string candidateKey(const std::string& wanted, int n);

// The refusals of a session that holds `max` keys already, or wrote `max` claims.
DriveError tooManyHeld(std::size_t max);
DriveError tooManyClaims(std::size_t max);

}  // namespace drive
