/*
 * Composes the status and clipboard strings from counts, names and flags, without any state. The
 * texts for a finished copy first check whether it was confirmed and only then pick a success or
 * partial wording from the simpler builders.
 */
#include "menubar/status_texts.h"

#include "menubar/menu_entries.h"

namespace menubar {

std::string linksCopiedText(std::size_t count) {
    return "✓ " + std::to_string(count) + " links copied";
}

std::string recentCopiedText(bool renewed, std::int64_t linkDays, bool copied) {
    // An unconfirmed copy outranks a renewal: even a fresh link is reported as not copied.
    if (!copied) return LINK_NOT_COPIED;
    return renewed ? linkRenewedText(linkDays) : LINK_COPIED;
}

std::string allCopiedText(std::size_t links, std::size_t gone, bool copied) {
    if (!copied) return LINKS_NOT_COPIED;
    return gone > 0 ? linksGoneText(links, gone) : linksCopiedText(links);
}

std::string linkLines(const std::vector<Recent>& records) {
    std::string lines;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The line feed goes before every link but the first, so none trails.
        if (i > 0) lines += '\n';
        lines += records[i].url;
    }
    return lines;
}

std::string recentsNotSavedText(const std::string& status, const std::string& why) {
    return status + " — not kept in the recent links: " + why;
}

std::string linkRenewedText(std::int64_t days) {
    return "✓ New link copied (lasts " + std::to_string(days) + " days)";
}

std::string renewingText(std::size_t count) {
    if (count == 1) return "Renewing the expired link…";
    return "Renewing " + std::to_string(count) + " expired links…";
}

std::string goneText(const std::string& name) {
    return "✕ " + shortTitle(name) + " is no longer on the drive";
}

std::string linksGoneText(std::size_t copied, std::size_t gone) {
    // Each count picks its own wording: 1 and 1 give "✕ 1 link copied; 1 file is no longer on the
    // drive".
    return "✕ " + std::to_string(copied) + (copied == 1 ? " link" : " links") + " copied; " +
           std::to_string(gone) + (gone == 1 ? " file is" : " files are") +
           " no longer on the drive";
}

std::string failureText(const std::string& text) { return "✕ " + text; }

}  // namespace menubar
