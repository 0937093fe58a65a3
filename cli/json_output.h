#pragma once

#include "cli/texts.h"
#include "recents/recent.h"

#include <optional>
#include <string>
#include <vector>

// What `--json` prints: one JSON text and a line feed, for scripts.
namespace cli {

// An array with one object per link: "name", "url" and "expires" (ISO 8601, UTC); with the
// current Unix time `now`, also "expired" (true or false).
std::string linksJson(const std::vector<Recent>& links, std::optional<double> now = std::nullopt);
// One element of that array, alone: linksJson() is its elements, each as linkJson() writes it,
// between "[" and "]", separated by ",", and a line feed.
std::string linkJson(const Recent& link, std::optional<double> now = std::nullopt);

// An object: "drive" (the address), "source" (where it came from: "option", "environment",
// "setting", "system" or "built-in"), "reachable" and "signedIn" (true or false).
std::string statusJson(const DriveAddress& drive, DriveState state);

}  // namespace cli
