/*
 * Builds the status menu as a flat list of MenuEntry values from its arguments alone, keeping
 * nothing between calls. menuEntries adds the lines from top to bottom through two small helpers,
 * one for entries that act and one for greyed lines, and shortens record names with shortTitle and
 * then elideMiddle. Whether the sign-out line appears is decided beforehand, by the rule in
 * mayBeSignedIn.
 */
#include "menubar/menu_entries.h"

#include "menubar/status_texts.h"
#include "platform/utf8.h"

#include <algorithm>

namespace menubar {

namespace {

MenuEntry item(std::string title, MenuAction action, std::string key = "") {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.action = action;
    entry.keyEquivalent = std::move(key);
    return entry;
}

// A line that only informs: no action, greyed out.
MenuEntry label(std::string title) {
    MenuEntry entry = item(std::move(title), MenuAction::none);
    entry.enabled = false;
    return entry;
}

}  // namespace

std::string shortTitle(const std::string& name) {
    std::string last;
    std::size_t start = 0;
    // The bound is inclusive, so an empty name or the end after a trailing slash still gets a
    // round, which finds an empty piece and leaves `last` alone. "Vezo/x/" yields "Vezo", "x" and
    // "", so "x" remains.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (end > start) last = name.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? name : last;
}

std::vector<MenuEntry> menuEntries(const std::string& statusLine, bool busy,
                                   const std::vector<Recent>& recents, bool loginItemEnabled,
                                   bool signedIn) {
    std::vector<MenuEntry> entries;
    if (!statusLine.empty()) {
        entries.push_back(label(statusLine));
        entries.push_back(MenuEntry::separatorLine());
    }

    MenuEntry files = item(busy ? "Uploading…" : "Upload Files…", MenuAction::pickFiles, "u");
    files.enabled = !busy;
    entries.push_back(files);
    MenuEntry folder = item("Upload Folder…", MenuAction::pickFolder);
    folder.enabled = !busy;
    entries.push_back(folder);
    entries.push_back(label(DROP_HINT));
    entries.push_back(item("Show Drop Pad", MenuAction::showDropPad));
    entries.push_back(MenuEntry::separatorLine());

    if (recents.empty()) {
        entries.push_back(label("No uploads yet"));
    } else {
        entries.push_back(label("Recent — click to copy the link"));
        // 30 records give 12 lines with tags 0 to 11; 5 records give 5.
        const std::size_t shown = std::min(MENU_RECENTS, recents.size());
        for (std::size_t i = 0; i < shown; ++i) {
            const Recent& record = recents[i];
            MenuEntry link = item(platform::elideMiddle(shortTitle(record.name), NAME_WIDTH),
                                  MenuAction::copyRecent);
            // The tag is what ties the line to its record, as two records can have the same
            // shortened title. It counts from the front of the list passed in, so it holds only
            // for that order.
            link.tag = static_cast<std::int64_t>(i);
            link.toolTip = record.name;
            entries.push_back(link);
        }
        entries.push_back(item("Copy All Recent Links", MenuAction::copyAllRecent));
        entries.push_back(item("Clear Recent", MenuAction::clearRecent));
    }
    entries.push_back(MenuEntry::separatorLine());

    entries.push_back(item("Open Drive", MenuAction::openDrive, "o"));
    MenuEntry login = item("Open at Login", MenuAction::toggleLogin);
    login.checked = loginItemEnabled;
    entries.push_back(login);
    if (signedIn) entries.push_back(item("Sign Out", MenuAction::signOut));
    entries.push_back(item("Quit Nubela Vezo", MenuAction::terminate, "q"));
    return entries;
}

bool mayBeSignedIn(const std::optional<std::string>& kept,
                   const std::optional<std::string>& ended) {
    // Both sides are optionals: a kept cookie differs from an absent `ended`, which gives true,
    // while equal texts give false.
    return kept && kept != ended;
}

}  // namespace menubar
