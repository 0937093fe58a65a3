/*
 * Composes the status and clipboard texts from the counts, names and reasons passed in, without
 * any state. recentCopiedText and allCopiedText pick between fixed texts and the composing
 * functions, and an unconfirmed copy outranks the other outcomes. Object names are cut to their
 * last piece by shortTitle, and namedFiles also limits their width.
 */
#include "menubar/status_texts.h"

#include "menubar/menu_entries.h"
#include "platform/utf8.h"

namespace menubar {

std::string linksCopiedText(std::size_t count) {
    return "✓ " + std::to_string(count) + " links copied";
}

std::string recentCopiedText(bool renewed, std::int64_t linkDays, bool copied) {
    if (!copied) return LINK_NOT_COPIED;
    return renewed ? linkRenewedText(linkDays) : LINK_COPIED;
}

std::string allCopiedText(std::size_t links, std::size_t gone, bool copied) {
    if (!copied) return LINKS_NOT_COPIED;
    // One gone object is enough to turn the status into a failure text, even though links were
    // copied: 3 links with 0 gone reads "✓ 3 links copied", with 2 gone it starts with "✕".
    return gone > 0 ? linksGoneText(links, gone) : linksCopiedText(links);
}

std::string linkLines(const std::vector<Recent>& records) {
    std::string lines;
    for (std::size_t i = 0; i < records.size(); ++i) {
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
    // Each noun follows its own count: 1 and 2 give "✕ 1 link copied; 2 files are no longer on the
    // drive".
    return "✕ " + std::to_string(copied) + (copied == 1 ? " link" : " links") + " copied; " +
           std::to_string(gone) + (gone == 1 ? " file is" : " files are") +
           " no longer on the drive";
}

std::string failureText(const std::string& text) { return "✕ " + text; }

std::string unreachableText(const std::string& address, const std::string& why) {
    return "✕ The drive at " + address + " cannot be reached: " + why;
}

std::string namedFiles(const std::vector<std::string>& names) {
    // Three names say which drop it was; more would only make the line longer.
    constexpr std::size_t NAMED = 3;
    // A cut list drops to two names, so the rest is at least two: four names read "a, b and 2
    // more", three read "a, b and c".
    const std::size_t shown = names.size() > NAMED ? NAMED - 1 : names.size();
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        // Compared with the full count, not `shown`, so that a cut list keeps its " and " for the
        // number at the end.
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += platform::elideMiddle(shortTitle(names[i]), NAME_WIDTH);
    }
    if (shown < names.size()) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

std::string notUploadedText(const std::vector<std::string>& names, const std::string& address,
                            const std::string& why) {
    return "✕ Not uploaded: " + namedFiles(names) + " — the drive at " + address +
           " cannot be reached: " + why;
}

}  // namespace menubar
