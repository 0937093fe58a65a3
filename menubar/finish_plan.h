#pragma once

#include "menubar/status_title.h"
#include "recents/recent.h"

#include <cstdint>
#include <exception>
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
// error with its text for 20 seconds, "Basso". `linkDays` is how long links last.
FinishPlan finishPlan(const Outcome& outcome, std::int64_t linkDays, bool copied);

// The desktop notification that ends every upload: the status text, how many links it made and,
// where the notification server draws buttons, COPY_LINKS (the upload's links to the clipboard
// again, only when there are links) and OPEN_DRIVE. A failure stays until it is dismissed.
struct NoticePlan {
    std::string summary;
    std::string body;
    bool persistent = false;
    bool offerCopyLinks = false;

    bool operator==(const NoticePlan&) const = default;
};

inline const std::string COPY_LINKS = "Copy links";
inline const std::string OPEN_DRIVE = "Open Drive";

// `status` is the status text the upload ended with; `copied` whether its links reached the
// clipboard.
NoticePlan noticePlan(const Outcome& outcome, const std::string& status, bool copied);

}  // namespace menubar
