/*
 * Prepares what an upload sends and reports what came of it. Paths from the command line and from
 * a list are merged, resolved and collected into a Drop, and names that are not valid UTF-8 are
 * repaired there before the upload. Afterwards the links are printed, then saved in the recent
 * list, and the exit status is chosen. Links go to standard output and messages to standard error;
 * the Drop carries the fact that a path was skipped from the first stage to the last.
 */
#include "cli/upload_drop.h"

#include "cli/path_list.h"
#include "cli/texts.h"
#include "platform/preferences.h"
#include "platform/quoted_name.h"
#include "platform/utf8.h"
#include "recents/recents_store.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace cli {
namespace {

// None means failure, already reported; an empty list is an empty text. A file really named "-"
// has to be given as "./-".
std::optional<std::string> readList(const std::string& file, Console& console) {
    if (file == "-") {
        return std::string(std::istreambuf_iterator<char>(console.in), {});
    }
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::string text{std::istreambuf_iterator<char>(in), {}};
        if (!in.bad()) return text;
    }
    console.err << "vezo upload: cannot read " << platform::quotedName(file) << ": "
                << std::strerror(errno) << "\n";
    return std::nullopt;
}

}  // namespace

std::optional<Drop> prepareDrop(const Command& command, Console& console) {
    std::vector<std::string> typed = command.paths;
    if (command.filesFrom) {
        const auto list = readList(*command.filesFrom, console);
        // An unreadable list stops the whole upload, even when other paths were typed.
        if (!list) return std::nullopt;
        for (std::string& path : splitPathList(*list, command.nullSeparated)) {
            typed.push_back(std::move(path));
        }
    }

    std::vector<std::filesystem::path> urls;
    std::error_code ec;
    // With the error code, a deleted working directory gives an empty path instead of an
    // exception.
    const auto cwd = std::filesystem::current_path(ec);
    // One entry per typed path, in the same order: the index of a skipped path is used on `typed`
    // below.
    for (const std::string& path : typed) urls.push_back(dropPath(path, cwd));

    Drop drop{Uploader::collect(urls), false, urls};
    for (const Uploader::Skipped& skipped : drop.collected.skipped) {
        console.err << skippedText(typed[skipped.index], skipped.reason) << "\n";
        drop.pathsLeftOut = true;
    }
    for (Item& item : drop.collected.items) {
        if (platform::isValidUtf8(item.relPath())) continue;
        const std::string stored = platform::repairUtf8(item.relPath());
        // Written before setRelPath(), while the item still has its original name.
        console.err << renamedText(std::string(item.relPath()), stored) << "\n";
        item.setRelPath(stored);
    }
    return drop;
}

// Says nothing when every entry could be read.
void warnOfDamagedRecents(const DecodedRecents& decoded, const std::string& keptAt,
                          Console& console) {
    if (!decoded.unreadable && decoded.passedOver == 0) return;
    console.err << recentsDamagedText(decoded, keptAt) << "\n";
}

void putOutLinks(const ArrivingLinks& links, Console& console) {
    links.write(console.out);
    // Flushed before the list is touched, so trouble with saving cannot hold back the links.
    console.out << std::flush;
    platform::PreferenceStore store;
    try {
        std::optional<DecodedRecents> keptAside;
        storeRecents(store, links.first(), &keptAside);
        // Said only now that the copy is there.
        if (keptAside) {
            warnOfDamagedRecents(*keptAside, (store.folder() / RECENTS_DAMAGED_KEY).string(),
                                 console);
        }
    } catch (const std::exception& error) {
        try {
            if (const auto decoded = readStoredRecents(store)) {
                // The empty path keeps the text from naming a copy.
                warnOfDamagedRecents(*decoded, "", console);
            }
        } catch (const std::exception&) {
            // The reason below says why the list cannot be read.
        }
        console.err << recentsNotSavedText(error) << "\n";
    }
}

// A recent list that cannot be saved leaves the status alone; a path left out gives 1 although the
// rest was uploaded.
int reportUpload(const ArrivingLinks& links, const Drop& drop, Console& console) {
    putOutLinks(links, console);
    if (console.errIsTerminal) {
        console.err << uploadedText(static_cast<std::int64_t>(drop.collected.items.size()),
                                    static_cast<std::int64_t>(links.count()))
                    << "\n";
    }
    return drop.pathsLeftOut ? EXIT_FAILED : EXIT_OK;
}

}  // namespace cli
