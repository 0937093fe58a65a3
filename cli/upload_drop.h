#pragma once

#include "cli/arriving_links.h"
#include "cli/commands.h"
#include "platform/preferences.h"
#include "recents/recent.h"
#include "recents/recents_store.h"
#include "upload/collect.h"

#include <optional>
#include <vector>

namespace cli {

// What `vezo upload` sends, and whether something it was told to send is left out.
struct Drop {
    Uploader::Collected collected;
    bool pathsLeftOut = false;
    // The paths as they were named, made absolute: what a later run of the same command names.
    std::vector<std::filesystem::path> named;
};

// Gathers the paths (those typed, then those of the --files-from list) and collects them as a
// drop. Every path passed over is named on `console.err` with the reason, and every name that is
// not valid UTF-8 is stored under a repaired one, said there too. None when the list cannot be
// read (also said there).
std::optional<Drop> prepareDrop(const Command& command, Console& console);

// Says on `console.err` that the stored recent list is damaged, when it is (some records, or
// all), and where the list as it was is kept, when `keptAt` is not empty.
void warnOfDamagedRecents(const DecodedRecents& decoded, const std::string& keptAt,
                          Console& console);

// Prints the links (one a line, or JSON) and adds them to the recent list (a failure there is a
// warning only: the links are out).
void putOutLinks(const ArrivingLinks& links, Console& console);

// After a successful run: puts out the links, and on a terminal the closing line.
// Returns the exit status: failed when a path was left out, else success.
int reportUpload(const ArrivingLinks& links, const Drop& drop, Console& console);

}  // namespace cli
