#pragma once

#include "recents/recent.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The user-visible texts of the tray controller. Texts starting with "✓ " report success,
// with "✕ " failure. Numbers are plain decimal integers.
namespace menubar {

// How long a status text stays, unless a text says otherwise.
inline constexpr double STATUS_SECONDS = 8;
// How long a failed upload's text stays (except a signed-out session).
inline constexpr double FAILURE_SECONDS = 20;

inline const std::string LINK_COPIED = "✓ Link copied";
inline const std::string LINKS_COPIED_AGAIN = "✓ Links copied again";

// Linux trays take no drops: files reach the program through the drop pad, the choosers and
// the command line. The icon's tooltip and the menu's hint line say so.
inline const std::string TRAY_TOOLTIP =
    "Nubela Vezo — click for the menu; drop files on its drop pad";
inline const std::string DROP_HINT = "Or drop files on the drop pad";

// The file chooser's confirm button, and its message in each mode.
inline const std::string CHOOSER_CONFIRM = "Upload";
inline const std::string CHOOSE_FILES_MESSAGE =
    "Choose files to upload to the drive. Several files go into a folder together.";
inline const std::string CHOOSE_FOLDER_MESSAGE = "Choose a folder to upload to the drive";

// A record's link ran out and the drive made a new one: "✓ New link copied (lasts 7 days)".
std::string linkRenewedText(std::int64_t days);
// "✕ a.txt is no longer on the drive": the record's object is gone, its link cannot be renewed.
std::string goneText(const std::string& name);
// Copy All, when some objects are gone: "✕ 3 links copied; 2 files are no longer on the drive".
std::string linksGoneText(std::size_t copied, std::size_t gone);
// While the drive makes new links for records whose links ran out: "Renewing 3 expired links…".
// It stays until the copy's own status replaces it.
std::string renewingText(std::size_t count);
// A sign-in that the user cancelled, when a link had to be renewed.
inline const std::string SIGN_IN_CANCELLED = "✕ Not signed in — the link was not renewed";

// "✓ 30 links copied"
std::string linksCopiedText(std::size_t count);

// The clipboard texts when the desktop did not confirm a copy: some desktops take the clipboard
// only from the program the user is working in. After an upload, its status says where to copy
// the links from ("✓ Uploaded. Link ready (lasts 7 days)" and NOT_ON_CLIPBOARD_ONE); after a copy
// from the menu or the notification, LINK_NOT_COPIED or LINKS_NOT_COPIED.
inline const std::string NOT_ON_CLIPBOARD_ONE = " — not on the clipboard; copy it from the menu";
inline const std::string NOT_ON_CLIPBOARD_MANY = " — not on the clipboard; copy them from the menu";
inline const std::string LINK_NOT_COPIED = "✕ The link could not be put on the clipboard";
inline const std::string LINKS_NOT_COPIED = "✕ The links could not be put on the clipboard";

// The status after one recent link went to the clipboard: LINK_COPIED, linkRenewedText for a
// link the drive made anew, LINK_NOT_COPIED when the copy was not confirmed.
std::string recentCopiedText(bool renewed, std::int64_t linkDays, bool copied);
// The status after Copy All: linksCopiedText, linksGoneText when some objects are gone,
// LINKS_NOT_COPIED when the copy was not confirmed.
std::string allCopiedText(std::size_t links, std::size_t gone, bool copied);

// The clipboard text for these records: their links in order, one per line, no line feed after
// the last; empty for no records.
std::string linkLines(const std::vector<Recent>& records);

// An upload's status when its links could not be added to the stored recent list:
// "✓ Link copied — not kept in the recent links: " and why.
std::string recentsNotSavedText(const std::string& status, const std::string& why);

// A failure prefixed for the status line: "✕ " and the text.
std::string failureText(const std::string& text);

}  // namespace menubar
