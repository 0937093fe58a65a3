// The controller's decisions, checked without any desktop: menu entries, finish plans, texts,
// link renewals.
#include "fake_drive.h"

#include "api/api_error.h"
#include "menubar/finish_plan.h"
#include "menubar/link_renewal.h"
#include "menubar/menu_entries.h"
#include "menubar/sign_in_prompt.h"
#include "menubar/status_texts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace menubar;

namespace {

// Turns an action into the word used in the expected lines. There is no default label, so a
// compiler that checks switches over enums can point out a new MenuAction that has no case here.
std::string actionName(MenuAction action) {
    switch (action) {
        case MenuAction::none:
            return "";
        case MenuAction::pickFiles:
            return "pickFiles";
        case MenuAction::pickFolder:
            return "pickFolder";
        case MenuAction::copyRecent:
            return "copyRecent";
        case MenuAction::copyAllRecent:
            return "copyAllRecent";
        case MenuAction::clearRecent:
            return "clearRecent";
        case MenuAction::openDrive:
            return "openDrive";
        case MenuAction::toggleLogin:
            return "toggleLogin";
        case MenuAction::signOut:
            return "signOut";
        case MenuAction::showDropPad:
            return "showDropPad";
        case MenuAction::terminate:
            return "terminate";
    }
    // Reached only by a value that matches none of the cases above; the "?" then shows up in the
    // compared line instead of the function ending without a result.
    return "?";
}

// One line per entry, naming only what differs from an item's defaults, so that a whole menu
// compares as a readable list.
std::vector<std::string> render(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> lines;
    for (const MenuEntry& e : entries) {
        // A separator becomes a bare "---" and its other fields are ignored, so a difference in
        // them would not show in these comparisons.
        if (e.separator) {
            lines.push_back("---");
            continue;
        }
        std::string line = "[" + e.title + "]";
        // The parts follow a fixed order: title, action, key, disabled, checked, tag, tip.
        // Expected lines must be written in that order, because they are compared as plain
        // strings.
        if (e.action != MenuAction::none) line += " " + actionName(e.action);
        if (!e.keyEquivalent.empty()) line += " key=" + e.keyEquivalent;
        if (!e.enabled) line += " disabled";
        if (e.checked) line += " checked";
        // A tag of 0 is left out, so the first recent entry, which has index 0, shows no tag while
        // the second shows "tag=1".
        if (e.tag != 0) line += " tag=" + std::to_string(e.tag);
        // Tests whether a tooltip is present, not whether it has text: an entry with an empty
        // tooltip renders as "tip=[]", one without a tooltip shows nothing.
        if (e.toolTip) line += " tip=[" + *e.toolTip + "]";
        lines.push_back(line);
    }
    return lines;
}

Recent record(std::string name) { return Recent{name, "https://l/" + name, 1}; }

// The lines that close the menu when the session is signed in and the login item is off. Tests
// where either differs check those lines themselves.
const std::vector<std::string> BOTTOM = {
    "---",
    "[Open Drive] openDrive key=o",
    "[Open at Login] toggleLogin",
    "[Sign Out] signOut",
    "[Quit Nubela Vezo] terminate key=q",
};

// Flattens the parts in the order given, so an expected menu can mix literal lines, generated
// lines and BOTTOM.
std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

// The arguments of menuEntries() are, in order, the status text, whether an upload is running, the
// recent records, whether the login item is enabled and whether the session is signed in. With no
// status text and no records, six lines come before the five of BOTTOM.
TEST(MenuEntries, IdleWithNothingIsElevenLines) {
    const auto lines = render(menuEntries("", false, {}, false, true));
    EXPECT_EQ(lines, join({{"[Upload Files…] pickFiles key=u", "[Upload Folder…] pickFolder",
                            "[Or drop files on the drop pad] disabled",
                            "[Show Drop Pad] showDropPad", "---", "[No uploads yet] disabled"},
                           BOTTOM}));
    EXPECT_EQ(lines.size(), 11u);
}

// Signing out means nothing before the drive said the session is signed in.
TEST(MenuEntries, SignOutOnlyOnceSignedIn) {
    // Only the last argument differs from the idle menu. The count of ten, one less than the idle
    // eleven, shows that "Sign Out" is dropped rather than shown disabled.
    const auto lines = render(menuEntries("", false, {}, false, false));
    EXPECT_EQ(
        std::vector(lines.end() - 3, lines.end()),
        (std::vector<std::string>{"[Open Drive] openDrive key=o", "[Open at Login] toggleLogin",
                                  "[Quit Nubela Vezo] terminate key=q"}));
    EXPECT_EQ(lines.size(), 10u);
}

TEST(MenuEntries, BusyDisablesBothUploadEntries) {
    const auto lines = render(menuEntries("", true, {}, false, true));
    // While an upload runs, the first entry changes its title and is disabled but keeps its action
    // and key, whereas the folder entry keeps its title as well.
    EXPECT_EQ(lines[0], "[Uploading…] pickFiles key=u disabled");
    EXPECT_EQ(lines[1], "[Upload Folder…] pickFolder disabled");
    const auto idle = render(menuEntries("", false, {}, false, true));
    // From the third line on, the busy menu must equal the idle one, so the drop pad entries stay
    // usable during an upload.
    EXPECT_EQ(std::vector(lines.begin() + 2, lines.end()),
              std::vector(idle.begin() + 2, idle.end()));
}

TEST(MenuEntries, StatusTextComesFirstWithSeparator) {
    const auto lines = render(menuEntries("✓ Link copied", false, {}, false, true));
    // The idle eleven lines plus the status line and its separator.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "[✓ Link copied] disabled");
    EXPECT_EQ(lines[1], "---");
    EXPECT_EQ(lines[2], "[Upload Files…] pickFiles key=u");
}

TEST(MenuEntries, FifteenRecordsListTheNewestTwelveTaggedByIndex) {
    std::vector<Recent> recents;
    // Index 0 counts as the newest: the menu takes records from the front of the list, so f0 to
    // f11 are shown and f12 to f14 are left out.
    for (int i = 0; i < 15; ++i) recents.push_back(record("Vezo/d/f" + std::to_string(i)));
    const auto entries = menuEntries("x", false, recents, false, true);
    // Status and separator 2, upload entries 4, separator 1, heading 1, records 12, copy and clear
    // 2, BOTTOM 5: 27 in all.
    EXPECT_EQ(entries.size(), 27u);  // the most a menu can have

    const auto lines = render(entries);
    std::vector<std::string> links;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Vezo/d/f" + std::to_string(i);
        // The tag is the record's index in the list, which tells entries apart even when titles
        // are equal. Index 0 gets no tag text because render() leaves out zero.
        links.push_back("[f" + std::to_string(i) + "] copyRecent" +
                        (i ? " tag=" + std::to_string(i) : "") + " tip=[" + name + "]");
    }
    // Skips the status line, its separator, the four upload entries and the separator after them,
    // so the comparison starts at the heading of the recent list.
    EXPECT_EQ(std::vector(lines.begin() + 7, lines.end()),
              join({{"[Recent — click to copy the link] disabled"},
                    links,
                    {"[Copy All Recent Links] copyAllRecent", "[Clear Recent] clearRecent"},
                    BOTTOM}));
}

TEST(MenuEntries, RecentTitlesAreTheLastPieceAndTooltipsTheWholeName) {
    // Covers the awkward names: two files with the same last piece, an empty name, a trailing
    // slash and a name made of slashes alone.
    const auto entries = menuEntries("", false,
                                     {record("photos/a.jpg"), record("scans/a.jpg"), record(""),
                                      record("Vezo/x/"), record("///"), record("report.pdf")},
                                     false, true);
    const auto lines = render(entries);
    // Without a status text the records start at index 6, after four upload entries, a separator
    // and the heading. "Vezo/x/" gives "x", since a trailing slash is skipped, while "///" has no
    // piece to take and stays whole.
    EXPECT_EQ(std::vector(lines.begin() + 6, lines.begin() + 12),
              (std::vector<std::string>{
                  "[a.jpg] copyRecent tip=[photos/a.jpg]",
                  "[a.jpg] copyRecent tag=1 tip=[scans/a.jpg]",
                  "[] copyRecent tag=2 tip=[]",
                  "[x] copyRecent tag=3 tip=[Vezo/x/]",
                  "[///] copyRecent tag=4 tip=[///]",
                  "[report.pdf] copyRecent tag=5 tip=[report.pdf]",
              }));
    EXPECT_EQ(shortTitle("Vezo/2024-05-01 14.03/photos/a.jpg"), "a.jpg");

    // A long name keeps the menu narrow; its tooltip still holds it whole.
    const std::string longName = "Vezo/" + std::string(100, 'a') + "-end.pdf";
    const auto narrow = menuEntries("", false, {record(longName)}, false, true);
    // The last piece has 108 characters: 100 times "a" and the 8 of "-end.pdf". The title keeps
    // the first 19 and the last 20 with "…" between them, 40 in all, so the file's extension stays
    // visible.
    EXPECT_EQ(narrow[6].title, std::string(19, 'a') + "…" + std::string(12, 'a') + "-end.pdf");
    EXPECT_EQ(narrow[6].toolTip, longName);
}

TEST(MenuEntries, LoginItemEnabledChecksItsEntry) {
    const auto lines = render(menuEntries("", false, {}, true, true));
    // Index 8 is the login entry of the idle menu: six lines at the top, then the separator and
    // "Open Drive" as 6 and 7.
    EXPECT_EQ(lines[8], "[Open at Login] toggleLogin checked");
}

TEST(FinishPlan, FollowsTheOutcomeAndWhetherTheClipboardTookTheLinks) {
    constexpr auto SUCCESS = StatusTitle::Kind::success;
    constexpr auto FAILURE = StatusTitle::Kind::failure;
    const std::vector<Recent> one = {record("Vezo/a.txt")};
    const std::vector<Recent> three = {record("a"), record("b"), record("c")};
    // An outcome holds either the uploaded records or an exception pointer. This one has code 401,
    // which finishPlan() reports as an ended session whatever the message says.
    const auto signedOut = std::make_exception_ptr(APIError("Not signed in", 401));
    struct Case {
        const char* what;
        Outcome outcome;
        bool copied;
        FinishPlan plan;
    };
    // The number is 8 when the links were copied or the session ended, and 20 when the text asks
    // for more reading: links not copied, or another error. The "failure summary" case mentions
    // HTTP 401 in its text but has code 0, so it must come out as a failed upload; the code
    // decides, not the words. An API::Unreachable error also gets the drive's address in front of
    // its message.
    const Case cases[] = {
        {"one link",
         one,
         true,
         {"✓ Uploaded. Link copied (lasts 7 days)", 8, {SUCCESS, " ✓ Link copied"}, "Glass"}},
        {"three links",
         three,
         true,
         {"✓ Uploaded 3 files. 3 links copied", 8, {SUCCESS, " ✓ 3 links copied"}, "Glass"}},
        {"no link",
         std::vector<Recent>{},
         true,
         {"✓ Uploaded 0 files. 0 links copied", 8, {SUCCESS, " ✓ 0 links copied"}, "Glass"}},
        {"one link, not copied",
         one,
         false,
         {"✓ Uploaded. Link ready (lasts 7 days) — not on the clipboard; copy it from the menu",
          20,
          {SUCCESS, " ✓ Link ready"},
          "Glass"}},
        {"three links, not copied",
         three,
         false,
         {"✓ Uploaded 3 files. 3 links ready — not on the clipboard; copy them from the menu",
          20,
          {SUCCESS, " ✓ 3 links ready"},
          "Glass"}},
        {"session ended",
         signedOut,
         false,
         {"Signed out — try again", 8, {FAILURE, " ✕"}, "Basso"}},
        {"failure summary",
         std::make_exception_ptr(APIError("2 of 5 failed. First: a.txt: HTTP 401", 0)),
         false,
         {"✕ 2 of 5 failed. First: a.txt: HTTP 401", 20, {FAILURE, " ✕"}, "Basso"}},
        {"files failed, the drive gone",
         std::make_exception_ptr(
             API::Unreachable("1 of 1 failed. First: a.bin: Could not connect to the server.")),
         false,
         {"✕ The drive at https://d/ cannot be reached — 1 of 1 failed. First: a.bin: Could not "
          "connect to the server.",
          20,
          {FAILURE, " ✕"},
          "Basso"}},
        {"other error",
         std::make_exception_ptr(std::runtime_error("disk gone")),
         false,
         {"✕ disk gone", 20, {FAILURE, " ✕"}, "Basso"}},
    };
    for (const Case& c : cases) {
        // The 7 is the number of days a link lasts and appears only in the texts for a single
        // link. The case name is printed on failure, because the plans alone do not tell which row
        // differs.
        EXPECT_EQ(finishPlan(c.outcome, 7, c.copied, "https://d/"), c.plan) << c.what;
    }
}

// Nothing says "copied" unless the desktop confirmed the copy.
TEST(CopyTexts, SayCopiedOnlyForAConfirmedCopy) {
    const std::vector<Recent> two = {record("a"), record("b")};
    struct Case {
        std::string text;
        std::string expected;
    };
    // The first argument of recentCopiedText() says whether the link was renewed; it changes the
    // text only if the copy worked. allCopiedText() takes the number of links and the number of
    // files gone: 1 and 2 give "1 link copied; 2 files are no longer on the drive", but a failed
    // copy hides both counts.
    const Case cases[] = {
        {recentCopiedText(false, 7, true), "✓ Link copied"},
        {recentCopiedText(true, 7, true), "✓ New link copied (lasts 7 days)"},
        {recentCopiedText(false, 7, false), "✕ The link could not be put on the clipboard"},
        {recentCopiedText(true, 7, false), "✕ The link could not be put on the clipboard"},
        {allCopiedText(30, 0, true), "✓ 30 links copied"},
        {allCopiedText(1, 2, true), "✕ 1 link copied; 2 files are no longer on the drive"},
        {allCopiedText(30, 0, false), "✕ The links could not be put on the clipboard"},
        {allCopiedText(1, 2, false), "✕ The links could not be put on the clipboard"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The summary says how the upload ended, the body what to do next: nothing twice.
// "Signed out" only when the drive confirmed it, or knows no such session.
TEST(SignOutPlan, SaysSignedOutOnlyWhenTheDriveConfirmed) {
    // A null pointer means signing out raised no error. The last field of the plan is true for
    // that and for a 401, where the drive no longer knows the session; an unreachable drive or
    // another code leaves it false, since the session may still be open there.
    const struct {
        std::exception_ptr failure;
        SignOutPlan plan;
    } cases[] = {
        {nullptr, {"Signed out", 8, true}},
        {std::make_exception_ptr(APIError("Not signed in", 401)), {"Signed out", 8, true}},
        {std::make_exception_ptr(API::Unreachable("Could not connect to the server.")),
         {"✕ Not signed out — the session may still be open: Could not connect to the server.", 20,
          false}},
        {std::make_exception_ptr(APIError("Busy", 500)),
         {"✕ Not signed out — the session may still be open: Busy", 20, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(signOutPlan(c.failure), c.plan) << c.plan.status;
}

// "Sign Out" is offered while the store holds a session cookie the drive has not refused.
TEST(MenuEntries, SignOutWhileASessionMayBeOpen) {
    using Token = std::optional<std::string>;
    // The entry is offered when a token is kept and differs from the one the drive ended. With "t"
    // ended, a kept "t" is refused, but a kept "new" comes from a later sign-in and counts again.
    // With no kept token the answer is no, whatever has ended.
    const struct {
        Token kept;
        Token ended;
        bool offered;
    } cases[] = {
        {std::nullopt, std::nullopt, false},
        {"t", std::nullopt, true},
        {"t", "t", false},
        {"new", "t", true},
        {std::nullopt, "t", false},
    };
    for (const auto& c : cases) {
        // Prints both tokens for a failing row, with "-" for one that is absent.
        EXPECT_EQ(mayBeSignedIn(c.kept, c.ended), c.offered)
            << c.kept.value_or("-") << " " << c.ended.value_or("-");
    }
}

TEST(NoticePlan, SaysEachThingOnce) {
    const std::vector<Recent> two = {record("a"), record("b")};
    const std::string drive = "https://drive.example/";
    // Each plan is computed while the table is built, next to the text expected of it. In these
    // rows the first flag is true for every failure, and the second only where there are links to
    // offer. A record that could not be kept adds a line to the body but leaves the title and both
    // flags of the successful upload as they are. Whether a failed upload says the drive cannot be
    // reached depends on the type of the exception: API::Unreachable does, an APIError with code 0
    // gives its summary and then the address.
    const struct {
        const char* what;
        NoticePlan plan;
        NoticePlan expected;
    } cases[] = {
        {"one copied",
         noticePlan(std::vector<Recent>{record("a")}, true, 7, drive, std::nullopt),
         {"✓ Uploaded", "The link is on the clipboard; it lasts 7 days.", false, true}},
        {"two copied",
         noticePlan(two, true, 7, drive, std::nullopt),
         {"✓ Uploaded 2 files", "2 links on the clipboard, one per line; they last 7 days.", false,
          true}},
        {"not copied",
         noticePlan(two, false, 7, drive, std::nullopt),
         {"✓ Uploaded 2 files",
          "2 links ready, not on the clipboard — use Copy links or the menu's recent links", false,
          true}},
        {"no links",
         noticePlan(std::vector<Recent>{}, true, 7, drive, std::nullopt),
         {"✓ Uploaded 0 files", "The drive gave no links.", false, false}},
        {"not kept",
         noticePlan(std::vector<Recent>{record("a")}, true, 7, drive, "disk full"),
         {"✓ Uploaded",
          "The link is on the clipboard; it lasts 7 days.\nNot kept in the recent links: disk full",
          false, true}},
        {"signed out",
         noticePlan(std::make_exception_ptr(APIError("Signed out", 401)), false, 7, drive,
                    std::nullopt),
         {"Signed out — try again", "The drive ended the session. Drop the files again to sign in.",
          true, false}},
        {"unreachable",
         noticePlan(std::make_exception_ptr(API::Unreachable("Could not connect to the server.")),
                    false, 7, drive, std::nullopt),
         {"✕ Upload failed",
          "The drive at https://drive.example/ cannot be reached.\nCould not connect to the "
          "server.",
          true, false}},
        {"files failed, the drive gone",
         noticePlan(std::make_exception_ptr(API::Unreachable(
                        "1 of 1 failed. First: big200.bin: Could not connect to the server.")),
                    false, 7, drive, std::nullopt),
         {"✕ Upload failed",
          "The drive at https://drive.example/ cannot be reached.\n1 of 1 failed. First: "
          "big200.bin: Could not connect to the server.",
          true, false}},
        {"files failed",
         noticePlan(std::make_exception_ptr(APIError("1 of 1 failed. First: a.bin: HTTP 507", 0)),
                    false, 7, drive, std::nullopt),
         {"✕ Upload failed",
          "1 of 1 failed. First: a.bin: HTTP 507\nThe drive: https://drive.example/", true, false}},
        {"never started",
         unreachableNotice({"Vezo/a.txt", "b.txt"}, drive, "The request timed out."),
         {"✕ Nothing uploaded",
          "The drive at https://drive.example/ cannot be reached: The request timed out.\n"
          "Not uploaded: a.txt and b.txt",
          true, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.plan, c.expected) << c.what;
}

TEST(StatusTexts, NameTheFilesNotUploadedAndTheDrive) {
    // The name has 64 characters. Shortening keeps 19 "x" at the front and the last 20 characters,
    // which are 16 "y" and ".txt".
    const std::string longName = std::string(30, 'x') + std::string(30, 'y') + ".txt";
    // Only the last piece of each path is named. Up to three names are written out, while five
    // give the first two and the number of the rest: "a, b and 3 more".
    const struct {
        std::vector<std::string> names;
        std::string named;
    } cases[] = {
        {{"a.txt"}, "a.txt"},
        {{"d/a.txt", "b.txt"}, "a.txt and b.txt"},
        {{"a", "b", "c"}, "a, b and c"},
        {{"a", "b", "c", "d", "e"}, "a, b and 3 more"},
        {{longName}, std::string(19, 'x') + "…" + std::string(16, 'y') + ".txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(namedFiles(c.names), c.named);
    // The failure texts carry both the drive's address and the reason, so the user can tell a
    // wrong address from a drive that is down.
    EXPECT_EQ(notUploadedText({"a.txt"}, "http://127.0.0.1:9/", "Could not connect to the server."),
              "✕ Not uploaded: a.txt — the drive at http://127.0.0.1:9/ cannot be reached: Could "
              "not connect to the server.");
    EXPECT_EQ(unreachableText("https://d/", "The server's certificate could not be verified."),
              "✕ The drive at https://d/ cannot be reached: The server's certificate could not be "
              "verified.");
}

TEST(CopyPlan, CopiesWhatWorksAndSaysWhatTheDriveAnswered) {
    const Recent expired{"Vezo/a.txt", "https://old/a", 1};
    const Recent fine{"Vezo/b.txt", "https://link/b", 2};
    // What a renewed record must become: the same name as the expired one, the link from the
    // renewal, and the 99 that is passed to copyPlan() below.
    const Recent fresh{"Vezo/a.txt", "https://fresh/a", 99};
    // A renewal has one of three results: a new link, a file that is gone, or a refusal with the
    // drive's own words. The link is empty in the last two.
    const Renewal renewed{"Vezo/a.txt", "https://fresh/a", false, std::nullopt};
    const Renewal gone{"Vezo/a.txt", "", true, std::nullopt};
    const Renewal refused{"Vezo/a.txt", "", false, "The drive is busy"};
    const StatusPlan notOne{"✕ The link could not be put on the clipboard", 8};
    const StatusPlan notAll{"✕ The links could not be put on the clipboard", 20};
    // Sets only the failure text and leaves the rest at its defaults, so comparing with it also
    // proves that no record is listed for copying.
    const auto nothingCopied = [](const std::string& why) {
        CopyPlan plan;
        plan.failure = StatusPlan{why, 20};
        return plan;
    };
    struct Case {
        const char* what;
        std::vector<Recent> records;
        std::vector<Renewal> renewals;
        bool all;
        CopyPlan plan;
    };
    // Records without a renewal are copied as they are; the renewed ones take their new link and
    // are also listed apart. When copying all, a file that is gone is left out and counted, so two
    // records with one gone give "1 link copied; 1 file is no longer on the drive". A refusal
    // stops everything: "fine" is not copied even though it comes first and still works.
    const Case cases[] = {
        {"one that works", {fine}, {}, false, {{}, {fine}, {}, {"✓ Link copied", 8}, notOne}},
        {"one renewed",
         {expired},
         {renewed},
         false,
         {{}, {fresh}, {fresh}, {"✓ New link copied (lasts 7 days)", 8}, notOne}},
        {"one gone", {expired}, {gone}, false, nothingCopied("✕ a.txt is no longer on the drive")},
        {"one refused", {expired}, {refused}, false, nothingCopied("✕ The drive is busy")},
        {"all, one renewed",
         {expired, fine},
         {renewed},
         true,
         {{}, {fresh, fine}, {fresh}, {"✓ 2 links copied", 8}, notAll}},
        {"all, one gone",
         {expired, fine},
         {gone},
         true,
         {{}, {fine}, {}, {"✕ 1 link copied; 1 file is no longer on the drive", 20}, notAll}},
        {"all, one refused: nothing copied",
         {fine, expired},
         {refused},
         true,
         nothingCopied("✕ The drive is busy")},
    };
    for (const Case& c : cases) {
        // The 99 ends up in the renewed records and the 7 in the text about how long a new link
        // lasts.
        EXPECT_EQ(copyPlan(c.records, c.renewals, c.all, 99, 7), c.plan) << c.what;
    }
}

TEST(LinkRenewal, AsksForEachKeyInOrderAndStopsAtARefusal) {
    const std::vector<std::string> names = {"a", "gone", "busy", "late"};
    FakeDrive drive;
    // Only "a" has a link, so "gone" comes back as a file no longer on the drive, while "busy" is
    // set to fail. The two must not be mixed up: a missing file lets the renewal go on, a refusal
    // ends it.
    drive.links = {{"a", "https://fresh/a"}};
    drive.failing = {"busy"};
    const std::vector<Renewal> expected = {{"a", "https://fresh/a", false, std::nullopt},
                                           {"gone", "", true, std::nullopt},
                                           {"busy", "", false, "The drive is busy"}};
    // Four names give three results: the refusal is kept as the last one, and "late" gets none.
    EXPECT_EQ(renewLinks(drive, names, 7), expected);
    // Checks the requests as well as the results, so asking for "late" and dropping its answer
    // would fail here.
    EXPECT_EQ(drive.asked(), (std::vector<std::string>{"a", "gone", "busy"}));
}

TEST(StatusTexts, ProgressAndCopiedCounts) {
    // The title carries the counts as numbers besides the text " 3/10".
    EXPECT_EQ(progressTitle(3, 10), (StatusTitle{StatusTitle::Kind::progress, " 3/10", 3, 10}));
    EXPECT_EQ(linksCopiedText(30), "✓ 30 links copied");
    // For a single link the text leaves out the number.
    EXPECT_EQ(renewingText(1), "Renewing the expired link…");
    EXPECT_EQ(renewingText(3), "Renewing 3 expired links…");
}

TEST(SignInPrompt, TextsNameThePasteKeyAndTheDrive) {
    // The name of the paste key is passed in and placed in the text, so the prompt itself does not
    // fix one shortcut.
    const PasswordPrompt prompt =
        signInPrompt("Ctrl+V", {"https://d/", AddressSource::setting}, "Wrong password");
    EXPECT_EQ(prompt.message, "Sign in to Drive");
    EXPECT_EQ(prompt.informativeText,
              "The drive password, the same one as the web page. Ctrl+V pastes.");
    EXPECT_EQ(prompt.address, "https://d/");
    EXPECT_EQ(prompt.error, "Wrong password");
    EXPECT_TRUE(prompt.passwordField);
    EXPECT_EQ(prompt.buttons, (std::vector<std::string>{"Sign In", "Cancel"}));
    EXPECT_EQ(prompt.fieldWidth, 260);
    EXPECT_EQ(prompt.fieldHeight, 24);
    // With no earlier failure the error stays empty.
    EXPECT_EQ(signInPrompt("Ctrl+V", {"https://d/", AddressSource::setting}, "").error, "");

    // Only an address from DRIVE_URL gets the note that the variable goes first: a change made
    // here is overridden wherever it is set again.
    const std::string plain = "The drive password, the same one as the web page. Ctrl+V pastes.";
    const std::pair<AddressSource, std::string> notes[] = {
        {AddressSource::environment,
         plain + "\nThis address comes from DRIVE_URL. A new one typed here is kept as your "
                 "setting, but wherever DRIVE_URL is set (your session, a login entry) it still "
                 "goes first."},
        {AddressSource::setting, plain},
        {AddressSource::system, plain},
        {AddressSource::builtIn, plain},
    };
    for (const auto& [source, text] : notes) {
        // The source of the address is the only thing that changes between rows; sourceText()
        // names it when a row fails.
        EXPECT_EQ(signInPrompt("Ctrl+V", {"https://d/", source}, "").informativeText, text)
            << sourceText(source);
    }

    // Asking for the address alone uses the same prompt type with the password field turned off
    // and "Continue" in place of "Sign In".
    const PasswordPrompt first = addressPrompt("http://127.0.0.1:8423/", "");
    EXPECT_EQ(first.address, "http://127.0.0.1:8423/");
    EXPECT_FALSE(first.passwordField);
    EXPECT_EQ(first.buttons, (std::vector<std::string>{"Continue", "Cancel"}));
    // The flag says that the password box was left empty; the note is added to the error, which
    // itself stays unchanged.
    EXPECT_EQ(signInFailureText("HTTP 401", true), "HTTP 401 — the box was empty.");
    EXPECT_EQ(signInFailureText("HTTP 401", false), "HTTP 401");
}

TEST(SignInPrompt, AddressFieldIsReadAgainstTheAddressInUse) {
    using Kind = AddressChange::Kind;
    const std::string current = "https://drive.example/";
    const struct {
        std::string typed;
        AddressChange change;
    } cases[] = {
        {current, {}},
        {"  drive.example ", {}},  // the same drive, typed the short way
        {"other.example", {Kind::changed, "https://other.example/"}},
        {"http://127.0.0.1:8423/", {Kind::changed, "http://127.0.0.1:8423/"}},
        {"", {Kind::unusable, ""}},
        {"not an address", {Kind::unusable, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(addressChange(c.typed, current), c.change) << c.typed;
}
