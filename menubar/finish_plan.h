#pragma once

#include "menubar/status_title.h"
#include "recents/recent.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace menubar {

// How one upload ended: the share links it returned, or what it threw.
using Outcome = std::variant<std::vector<Recent>, std::exception_ptr>;

// What the controller shows once an upload has ended. On success it first puts the links on the
// clipboard, one per line (linkLines), and adds the records in front of the recent list, which
// is then saved (also when the batch is empty); a failure leaves both alone.
struct FinishPlan {
    std::string status;
    double seconds = 0;
    // The title beside the icon until the status text expires.
    StatusTitle title;
    std::string sound;

    bool operator==(const FinishPlan&) const = default;
};

// Success: "Glass", and texts that say the links are on the clipboard only when `copied` (the
// desktop confirmed the copy); otherwise they say the links are ready and where to copy them
// from. Failure: a signed-out session (an APIError with status 401) for 8 seconds, any other
// error with its text for 20 seconds, "Basso"; a drive that could not be reached
// (API::Unreachable) is named by its `address`. `linkDays` is how long links last.
FinishPlan finishPlan(const Outcome& outcome, std::int64_t linkDays, bool copied,
                      const std::string& address);

// The desktop notification that ends every upload, each thing said once: the summary says how
// the upload ended, the body what the user needs next (where the links are and how long they
// last, or what failed and why, with the drive's address). Where the notification server draws
// buttons: COPY_LINKS (the upload's links to the clipboard again, only when there are links)
// and OPEN_DRIVE. A failure stays until it is dismissed.
struct NoticePlan {
    std::string summary;
    std::string body;
    bool persistent = false;
    bool offerCopyLinks = false;

    bool operator==(const NoticePlan&) const = default;
};

inline const std::string COPY_LINKS = "Copy links";
inline const std::string OPEN_DRIVE = "Open Drive";

// Whether the upload failed because the drive session ended (an APIError with status 401).
bool endedSession(const Outcome& outcome);

// What "Sign Out" ends with, from the drive's answer (`failure`: none when it confirmed): the
// status, and whether the session is known to be over (confirmed, or unknown to the drive), so
// that the menu no longer offers "Sign Out" even if the cookie lingers. Any other failure
// says that the session may still be open, and why.
struct SignOutPlan {
    std::string status;
    double seconds = 0;
    bool ended = false;

    bool operator==(const SignOutPlan&) const = default;
};
SignOutPlan signOutPlan(const std::exception_ptr& failure);

// `copied`: whether the links reached the clipboard; `notKept`: why they were not kept in the
// recent list, when they were not; `address`: the drive's.
NoticePlan noticePlan(const Outcome& outcome, bool copied, std::int64_t linkDays,
                      const std::string& address, const std::optional<std::string>& notKept);

// The notification of a drop that never started because the drive could not be reached.
NoticePlan unreachableNotice(const std::vector<std::string>& names, const std::string& address,
                             const std::string& why);

}  // namespace menubar
