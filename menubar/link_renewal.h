#pragma once

#include "recents/recent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class DriveClient;

// Copying recent links whose share links ran out: the drive makes fresh ones for their keys.
// The controller asks for them on a background thread (renewLinks) and decides what to copy and
// say from what came back (copyPlan), on the main thread.
namespace menubar {

// The drive's answer for one record.
struct Renewal {
    std::string name;
    // The fresh link; empty when there is none.
    std::string url;
    // The drive no longer holds the object.
    bool gone = false;
    // Why there is no fresh link, when the object is not gone.
    std::optional<std::string> failure;

    bool operator==(const Renewal&) const = default;
};

// Asks the drive for a fresh link for each key, in order. Stops after the first failure other
// than a gone object, which would most likely repeat for the rest. Blocks; never throws.
std::vector<Renewal> renewLinks(DriveClient& drive, const std::vector<std::string>& names,
                                std::int64_t linkDays);

// A status text and how many seconds it stays.
struct StatusPlan {
    std::string text;
    double seconds = 0;

    bool operator==(const StatusPlan&) const = default;
};

// What a copy of recent links does, once the renewals (if any) are back.
struct CopyPlan {
    // Nothing is copied: the status line says why.
    std::optional<StatusPlan> failure;
    // The records whose links go to the clipboard, in order, with the fresh links.
    std::vector<Recent> links;
    // The records the drive renewed, with their fresh links and `when`, to keep in the list.
    std::vector<Recent> renewed;
    // The status once the desktop answered the copy: confirmed, or not.
    StatusPlan copied;
    StatusPlan notCopied;

    bool operator==(const CopyPlan&) const = default;
};

// Copying one record (`all` false) or every record (`all` true) given the drive's renewals.
// One record: its link, or why there is none. All: the links that work, counting the gone
// objects; any other failure copies nothing. `now` dates the renewed records.
CopyPlan copyPlan(const std::vector<Recent>& records, const std::vector<Renewal>& renewals,
                  bool all, double now, std::int64_t linkDays);

}  // namespace menubar
