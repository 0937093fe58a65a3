// The built `vezo` program, run as a real process against the test drive.

#include "main/settings.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/xdg.h"
#include "recents/recents_store.h"
#include "tests/cli/vezo_process.h"
#include "tests/support/refusing_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/upload_drive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// Both sides share this value: the test drive is set up with it and signIn() pipes it in. The
// blank in the middle matters to LoginStatusAndLogout, where trimming must take blanks at the ends
// and leave this one.
constexpr const char* PASSWORD = "open sesame";

// Splits at line feeds, and a closing line feed adds no empty entry: "a\nb\n" gives two lines and
// "" gives none. Counts of printed links rest on this. A carriage return stays at the end of its
// line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// Each test has a temporary folder and a drive of its own. vezo() runs one process and collects
// its status, output and errors, so whatever passes from one command to the next, such as the
// session or the recent list, goes through files under `dir` or through the drive. Tests then read
// the same files with store() and the drive's record of requests.
class VezoTest : public testing::Test {
  protected:
    // The folder is made here because setup() names it as the working directory of each process.
    // `dir` is already built when this body runs, as members are initialised before it.
    explicit VezoTest(TestDrive::Options options = sessionRequired()) : drive(std::move(options)) {
        std::filesystem::create_directories(files());
    }

    // Static, because it is evaluated as a default argument, and by the derived fixture, before
    // any member exists.
    static TestDrive::Options sessionRequired() {
        TestDrive::Options options;
        options.password = PASSWORD;
        options.requireSession = true;
        return options;
    }

    std::filesystem::path files() const { return dir.path() / "files"; }
    // Makes the parent folders first, so "album/deep/two.txt" works in one call. The stream is a
    // temporary that closes at the end of its statement, so the content is on disk before a
    // process is started to read it.
    std::filesystem::path write(const std::string& relPath, const std::string& content) {
        const auto path = files() / relPath;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Returns a plain value that a test may still change, for instance to ask for a terminal or
    // point DRIVE_URL elsewhere, before it hands it to VezoProcess.
    VezoProcess::Setup setup(std::vector<std::string> args, std::string input = "") const {
        VezoProcess::Setup setup;
        setup.args = std::move(args);
        setup.input = std::move(input);
        // Home, data and configuration all lead into the temporary folder, which keeps a
        // developer's own session and recent list out of the tests.
        setup.env = {{"DRIVE_URL", drive.base()},
                     {"XDG_DATA_HOME", (dir.path() / "data").string()},
                     {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                     {"HOME", dir.path().string()}};
        // Relative arguments such as "b.txt" are resolved against files(), where write() puts
        // them.
        setup.cwd = files().string();
        return setup;
    }
    VezoProcess::Finished vezo(std::vector<std::string> args, std::string input = "") const {
        return VezoProcess::run(setup(std::move(args), std::move(input)));
    }

    // The session outlives this process in the cookie file under XDG_DATA_HOME, so later vezo()
    // calls are signed in. A failed ASSERT here leaves this helper and not the calling test, which
    // goes on signed out.
    void signIn() {
        const auto login = vezo({"login", "--password-stdin"}, std::string(PASSWORD) + "\n");
        ASSERT_EQ(login.status, 0) << login.err;
    }

    // The recent list as the desktop program would load it.
    platform::PreferenceStore store() const {
        // This has to be the same folder that XDG_CONFIG_HOME in setup() leads the program to;
        // otherwise tests would read a list that no process writes.
        return platform::PreferenceStore(dir.path() / "config" / platform::APP_FOLDER);
    }

    // Asking who is signed in and signing in do not count, so a command may check its session and
    // still have a count of 0.
    std::size_t uploadRequests() const {
        std::size_t count = 0;
        for (const auto& request : drive.log().all()) {
            // The condition is a bool and adds 1 or 0. It goes by path alone, whatever the method.
            count += request.path != "/api/me" && request.path != "/api/login";
        }
        return count;
    }

    TempDir dir;
    UploadDrive drive;
};

// Several arguments share one dated folder, and links come out sorted by key instead of in the
// order typed: `album` is named first, yet "a.txt" precedes "album/…" because "." sorts before
// "l".
TEST_F(VezoTest, UploadsAFolderAndTwoFilesPrintsTheLinksAndKeepsThem) {
    signIn();
    write("album/one.txt", "1");
    write("album/deep/two.txt", "22");
    write("a.txt", "alpha");
    write("b.txt", "beta");
    auto earlier = store();
    // The time 1.0 is one second after the start of 2001, the point these times count from. With
    // seven days added the link ended at 2001-01-08T00:00:01Z, the text expected from the listing
    // below.
    saveRecents(earlier, {{"Vezo/old.txt", "http://old/link", 1.0}});

    const auto result =
        vezo({"upload", (files() / "album").string(), (files() / "a.txt").string(), "b.txt"});
    ASSERT_EQ(result.status, 0) << result.err;

    // One link per file, in key order, each the drive's link to exactly that object.
    const auto printed = lines(result.out);
    // An ASSERT, because keys[0] and printed[0] are read further down.
    ASSERT_EQ(printed.size(), 4u);
    const auto made = drive.links();
    std::vector<std::string> keys;
    // `at` throws for an address the drive did not hand out, so a made-up link fails the test
    // here.
    for (const std::string& url : printed) keys.push_back(made.at(url));
    const std::regex dated(R"(Vezo/\d{4}-\d\d-\d\d \d\d\.\d\d/)");
    std::smatch prefix;
    ASSERT_TRUE(std::regex_search(keys[0], prefix, dated)) << keys[0];
    // The minute of the run is not known beforehand, so the folder is taken from the first key and
    // the other three must carry the very same one.
    const std::string folder = prefix.str();
    EXPECT_EQ(keys, (std::vector<std::string>{folder + "a.txt", folder + "album/deep/two.txt",
                                              folder + "album/one.txt", folder + "b.txt"}));
    EXPECT_EQ(drive.object(folder + "album/deep/two.txt")->body, "22");

    // The batch goes in front of the earlier list, and `vezo recent` shows it newest first.
    const auto recents = loadRecents(store());
    // Four new links and the one saved before. The stored name is the full key with its dated
    // folder, not just the file name.
    ASSERT_EQ(recents.size(), 5u);
    EXPECT_EQ(recents[0].url, printed[0]);
    EXPECT_EQ(recents[0].name, keys[0]);
    EXPECT_EQ(recents[4].name, "Vezo/old.txt");
    const auto listed = vezo({"recent"});
    EXPECT_EQ(listed.status, 0);
    // The program runs on the real clock, so only the century of the expiry date can be fixed
    // here.
    EXPECT_THAT(lines(listed.out).front(),
                testing::StartsWith(printed[0] + "\t" + keys[0] + "\texpires 20"));
    EXPECT_EQ(lines(listed.out).back(),
              "http://old/link\tVezo/old.txt\texpired 2001-01-08T00:00:01Z");
    // Standard error is not a terminal: no progress line, no closing text.
    EXPECT_THAT(result.err, IsEmpty());
}

// The second record holds a word where a time belongs. Listing leaves it out with a warning; an
// upload, which rewrites the list and would lose the record, first keeps the old text under
// RECENTS_DAMAGED_KEY and says where.
TEST_F(VezoTest, ARecentListWithOneDamagedEntryKeepsTheOthers) {
    signIn();
    write("a.txt", "alpha");
    const std::string damaged = R"([{"name":"Vezo/old.txt","url":"http://old/link","when":1},)"
                                R"({"name":"Vezo/bad.txt","url":"http://bad","when":"yesterday"}])";
    store().set(RECENTS_KEY, damaged);

    const auto listed = vezo({"recent"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(
        lines(listed.out),
        std::vector<std::string>{"http://old/link\tVezo/old.txt\texpired 2001-01-08T00:00:01Z"});
    EXPECT_EQ(listed.err,
              "vezo: warning: 1 entry of the recent list could not be read and is left out\n");

    const auto result = vezo({"upload", (files() / "a.txt").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto kept = store().folder() / RECENTS_DAMAGED_KEY;
    EXPECT_EQ(result.err,
              "vezo: warning: 1 entry of the recent list could not be read and is left "
              "out; the list as it was is kept in \"" +
                  kept.string() + "\"\n");
    const auto recents = loadRecents(store());
    // The new link and the readable old one: the damaged record is gone from the list itself.
    ASSERT_EQ(recents.size(), 2u);
    EXPECT_EQ(recents[1].name, "Vezo/old.txt");
    // The copy is the old text byte for byte, readable record included, not just the part left
    // out.
    EXPECT_EQ(store().data(RECENTS_DAMAGED_KEY), damaged);
}

// Unlike one bad record, a list that cannot be read as a whole ends the command with status 1. No
// session is needed for this, so the test does not sign in.
TEST_F(VezoTest, ARecentListThatCannotBeReadIsNamedAndFailsTheListing) {
    const auto stored = store().folder() / RECENTS_KEY;
    // Each `make` puts something different at the list's own path. The lambdas run inside the
    // loop, one after another, since all three use the same path.
    const struct {
        const char* what;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directories(stored / "inside"); },
         "\"" + stored.string() + "\": Is a directory"},
        {"a link to itself", [&] { std::filesystem::create_symlink(stored, stored); },
         "\"" + stored.string() + "\": Too many levels of symbolic links"},
        {"no list", [&] { store().set(RECENTS_KEY, "[{\"name\":"); },
         "\"" + stored.string() + "\": it is not a list of links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The link needs its parent folder to be there before it can be made.
        std::filesystem::create_directories(store().folder());
        c.make();
        // With --json the outcome is the same: nothing on standard output, so a script does not
        // mistake the failure for an empty list.
        for (const auto& args : {std::vector<std::string>{"recent"}, {"recent", "--json"}}) {
            const auto listed = vezo(args);
            EXPECT_EQ(listed.status, 1);
            EXPECT_EQ(listed.out, "");
            EXPECT_EQ(listed.err, "✕ The recent list cannot be read: " + c.reason + "\n");
        }
        // Clears the path for the next case. For the link this removes the link itself, as
        // remove_all does not follow symbolic links.
        std::filesystem::remove_all(stored);
    }
}

// 1e999 is well-formed JSON but too large for a double, so it tests a different failure from a
// value of the wrong type. The second half checks that the message about a kept copy depends on
// the copy having been made.
TEST_F(VezoTest, ADamagedRecentListIsSaidKeptOnlyOnceItsCopyIsThere) {
    signIn();
    write("a.txt", "alpha");
    const std::string damaged = R"([{"name":"Vezo/old.txt","url":"http://old/link","when":1},)"
                                R"({"name":"Vezo/bad.txt","url":"http://bad","when":1e999}])";
    store().set(RECENTS_KEY, damaged);
    // One number no double holds spoils its record only.
    const auto listed = vezo({"recent"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(lines(listed.out).size(), 1u);

    // The copy cannot be made: the list stays as it was, and no copy is named.
    std::filesystem::create_directories(store().folder() / RECENTS_DAMAGED_KEY / "inside");
    const auto result = vezo({"upload", (files() / "a.txt").string()});
    // The files were uploaded and the link printed, so trouble with the list alone does not change
    // the status.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines(result.out).size(), 1u);
    EXPECT_THAT(result.err, Not(HasSubstr("kept in")));
    // One string spans both warnings, which fixes their order and shows that nothing stands
    // between them.
    EXPECT_THAT(result.err,
                HasSubstr("vezo: warning: 1 entry of the recent list could not be read and is "
                          "left out\nvezo: warning: the links were not added to the recent list"));
    // Without a copy, rewriting the list would lose the damaged record for good, so the new link
    // is given up instead.
    EXPECT_EQ(store().data(RECENTS_KEY), damaged);
}

// The path ends in "/", so its last component is empty, and the name "photos" has to come from the
// part before it. One folder alone gets no dated folder around it, unlike the several paths in the
// first test.
TEST_F(VezoTest, ASingleFolderKeepsItsOwnNameAsTheOnlyFolder) {
    signIn();
    write("photos/x.jpg", "x");
    const auto result = vezo({"upload", (files() / "photos").string() + "/"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(drive.links().at(lines(result.out).at(0)), "Vezo/photos/x.jpg");
}

// Without a terminal there is nobody to ask for a password, so the command ends with status 3 and
// a hint instead of waiting for input.
TEST_F(VezoTest, SignedOutWithoutATerminalGivesTheHintAndUploadsNothing) {
    write("a.txt", "a");
    const auto result = vezo({"upload", (files() / "a.txt").string()});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "✕ Not signed in. Sign in first with: vezo login --password-stdin\n");
    EXPECT_THAT(result.out, IsEmpty());
    EXPECT_EQ(uploadRequests(), 0u);
    // The list is not even created: data() gives no value for a key that was not written.
    EXPECT_FALSE(store().data(RECENTS_KEY));
}

// Signing in is left out on purpose here: the log has to be entirely empty at the end, which is
// stricter than uploadRequests(), where session checks are let through.
TEST_F(VezoTest, NothingToUploadNeverAsksTheDrive) {
    write(".hidden", "h");
    const std::pair<std::string, std::string> cases[] = {
        {".hidden", "vezo: not uploaded: \".hidden\": hidden (its name begins with \".\")\n"},
        {"gone", "vezo: not uploaded: \"gone\": no such file or folder\n"},
    };
    for (const auto& [path, skipped] : cases) {
        const auto result = vezo({"upload", path});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, skipped + "Nothing to upload\n");
    }
    EXPECT_TRUE(drive.log().all().empty());
}

// Three runs of one command, each stopped a step later: at storing the bytes, at getting the
// upload addresses, and at making the link.
TEST_F(VezoTest, FailuresAreShownAndLeaveTheRecentListAlone) {
    signIn();
    write("a.txt", "a");
    write("b.txt", "b");
    const std::vector<std::string> upload = {"upload", (files() / "a.txt").string()};

    drive.server().script("PUT", "/r2/objects/Vezo/a.txt", {Reply::text(403, "denied")});
    auto result = vezo(upload);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "✕ 1 of 1 failed. First: a.txt: R2 refused it (403)\n");

    // A 401 in the middle of an upload counts as signed out and gives status 3, where the refused
    // file above gave 1. The reply is scripted and the session itself is intact, so the next run
    // needs no new signIn().
    drive.server().script("POST", "/api/upload-urls", {Reply::json(401, {{"error", "Expired"}})});
    result = vezo(upload);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "Signed out — try again\n");

    // By now the file is stored, but without a link there is nothing to print or to keep.
    drive.server().script("GET", "/api/link", {Reply::json(500, {{"error", "No links today"}})});
    result = vezo(upload);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "✕ No links today\n");
    EXPECT_THAT(result.out, IsEmpty());

    EXPECT_FALSE(store().data(RECENTS_KEY));
}

// Walks one session through its life, so the order counts: the failed sign-in leaves no session,
// and the later logouts meet a drive that has already ended it.
TEST_F(VezoTest, LoginStatusAndLogout) {
    auto result = vezo({"login", "--password-stdin"}, "wrong\n");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "✕ Wrong password\n");

    EXPECT_EQ(vezo({"status"}).out,
              "Drive: " + drive.base() + " (from DRIVE_URL)\nNot signed in\n");

    // Piped passwords lose their line break and blanks at both ends, as typed ones do, and as
    // the tray trims its field: a trailing no-break space included.
    result = vezo({"login", "--password-stdin"}, std::string("  ") + PASSWORD + " \u00A0\r\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "✓ Signed in\n");
    // back() is the latest sign-in, after the wrong one above. What arrives must equal PASSWORD
    // exactly. The no-break space is two bytes in UTF-8, so trimming single-byte blanks alone
    // would leave it in.
    EXPECT_EQ(drive.log().matching("POST", "/api/login").back().json()["password"], PASSWORD);
    EXPECT_EQ(vezo({"status"}).out, "Drive: " + drive.base() + " (from DRIVE_URL)\nSigned in\n");

    // The session lives in a private jar under XDG_DATA_HOME, shared with the desktop program.
    const auto jar = dir.path() / "data" / platform::APP_FOLDER / "cookies.txt";
    // Compared for equality: any right for group or others fails the test, and so does a missing
    // right of the owner.
    EXPECT_EQ(std::filesystem::status(jar).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    result = vezo({"logout"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "Signed out\n");
    // The drive's 401 for a session it does not know means there is nothing left to end.
    drive.server().script("POST", "/api/logout", {Reply::json(401, {{"error", "Not signed in"}})});
    result = vezo({"logout"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "Signed out\n");
    drive.server().script("POST", "/api/logout", {Reply::json(500, {{"error", "Busy"}})});
    // Any other refusal is a real failure: status 1, the drive's own words, and a second line
    // saying that the sign-out did not happen.
    result = vezo({"logout"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "✕ Busy\n✕ Not signed out\n");
    // Still signed out, because the first logout had already ended the session before the scripted
    // replies.
    EXPECT_EQ(vezo({"status"}).out,
              "Drive: " + drive.base() + " (from DRIVE_URL)\nNot signed in\n");

    result = vezo({"login"});
    EXPECT_EQ(result.status, 3) << "no terminal to ask on";
    EXPECT_THAT(result.err, HasSubstr("vezo login --password-stdin"));
}

// `vezo login URL` keeps the drive for the commands that follow, with no DRIVE_URL anywhere;
// DRIVE_URL and --drive still go first for one command.
TEST_F(VezoTest, LoginWithAnAddressKeepsTheDriveForLaterCommands) {
    // Runs a command with DRIVE_URL taken out of the environment, so that the address has to come
    // from an argument or from the stored setting.
    const auto without = [this](std::vector<std::string> args, std::string input = "") {
        auto s = setup(std::move(args), std::move(input));
        s.env.erase("DRIVE_URL");
        return VezoProcess::run(s);
    };
    auto result =
        without({"login", "--password-stdin", drive.base()}, std::string(PASSWORD) + "\n");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "✓ Signed in to " + drive.base() +
                              "\nvezo and the tray use this drive from now on (the tray from its "
                              "next start)\n");
    // The address is kept in the same preference folder as the recent list, under its own key.
    EXPECT_EQ(store().data(DRIVE_URL_KEY), drive.base());
    EXPECT_EQ(without({"status"}).out,
              "Drive: " + drive.base() + " (from your setting)\nSigned in\n");

    write("a.txt", "alpha");
    result = without({"upload", "a.txt"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines(result.out).size(), 1u);
    EXPECT_FALSE(drive.log().matching("POST", "/api/upload-urls").empty());

    // One command elsewhere: nothing kept, nothing asked of this drive.
    RefusingPort refusing;
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    // --drive wins over the stored setting for this run. The source in brackets shows which of the
    // two was used.
    result = without({"status", "--drive", elsewhere});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out, "Drive: " + elsewhere + " (from --drive)\nNot reachable\n");
    // The environment also wins over the stored setting. setup() already fills in DRIVE_URL, and
    // the next line replaces it with the address that refuses.
    auto env = setup({"status"});
    env.env["DRIVE_URL"] = elsewhere;
    EXPECT_EQ(VezoProcess::run(env).out,
              "Drive: " + elsewhere + " (from DRIVE_URL)\nNot reachable\n");
    // Neither of the two commands changed what is stored.
    EXPECT_EQ(store().data(DRIVE_URL_KEY), drive.base());

    // A drive that cannot be reached is not kept.
    result = without({"login", "--password-stdin", elsewhere}, std::string(PASSWORD) + "\n");
    // The address must be kept after the sign-in succeeds and not before; otherwise one mistyped
    // address would replace a working setting.
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(store().data(DRIVE_URL_KEY), drive.base());
}

// Each case has to end before any request is sent, which the empty log at the end confirms.
// Mistakes on the command line or in the address give status 2.
TEST_F(VezoTest, CommandLinesAndAddressesThatCannotBeUsed) {
    struct Case {
        std::vector<std::string> args;
        // No value leaves the fixture's working address in place, so such a case fails for its
        // arguments alone.
        std::optional<std::string> driveUrl;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{}, std::nullopt, 2, "vezo: no command given\nRun \"vezo --help\" for usage.\n"},
        {{"upload"},
         std::nullopt,
         2,
         "vezo upload: name at least one file or folder\nRun \"vezo --help\" for usage.\n"},
        {{"status"},
         "drive.example",
         2,
         "vezo: the drive's address from DRIVE_URL is not an absolute http(s) address: "
         "\"drive.example\"\n"},
        // Help and version need no drive address.
        {{"--help"}, "drive.example", 0, ""},
        {{"--version"}, "drive.example", 0, ""},
        {{"upload", "--help"}, "drive.example", 0, ""},
        {{"help", "upload"}, "drive.example", 0, ""},
        {{"help", "send"},
         std::nullopt,
         2,
         "vezo help: unknown command \"send\"\nRun \"vezo --help\" for usage.\n"},
    };
    for (const Case& c : cases) {
        auto s = setup(c.args);
        if (c.driveUrl) s.env["DRIVE_URL"] = *c.driveUrl;
        const auto result = VezoProcess::run(s);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_THAT(vezo({"--help"}).out, HasSubstr("130  stopped by Ctrl-C"));
    EXPECT_THAT(vezo({"upload", "--help"}).out, testing::StartsWith("Usage: vezo upload "));
    // Both spellings must give the same text, so the help of a command cannot drift apart between
    // them.
    EXPECT_EQ(vezo({"upload", "--help"}).out, vezo({"help", "upload"}).out);
    EXPECT_TRUE(drive.log().all().empty());
}

// One run covers a refused password, a second question and the upload itself: after signing in the
// command goes on without being started again.
TEST_F(VezoTest, OnATerminalThePasswordIsAskedWithoutEchoUntilTheDriveTakesIt) {
    write("a.txt", "a");
    auto s = setup({"upload", (files() / "a.txt").string()});
    // On a terminal, messages and links arrive in one stream, so the checks below look in `out`
    // for what other tests find in `err`.
    s.terminal = true;
    VezoProcess process(s);

    // Wait for the question before typing. Text sent earlier could be echoed, and the checks for a
    // hidden password would then fail by chance.
    ASSERT_TRUE(process.waitForOutput("Drive password: "));
    process.type("not it\n");
    // The first question is still in the collected output, so the second is awaited by its count
    // of 2.
    ASSERT_TRUE(process.waitForOutput("Drive password: ", 2));
    process.type(std::string(PASSWORD) + "\n");
    const auto result = process.finish();

    EXPECT_EQ(result.status, 0) << result.out;
    // The terminal turns each line feed into "\r\n", hence the carriage return.
    EXPECT_THAT(result.out, HasSubstr("✕ Wrong password\r\n"));
    EXPECT_THAT(result.out, Not(HasSubstr("not it")));
    EXPECT_THAT(result.out, Not(HasSubstr(PASSWORD)));
    EXPECT_THAT(result.out, HasSubstr("✓ Uploaded. The link lasts 7 days"));
    EXPECT_EQ(loadRecents(store()).size(), 1u);
}

// The cases run in order in one folder with one session, and the last one blocks the folder of the
// recent list, so a case that needs that list has to come before it.
TEST_F(VezoTest, EachOutcomeOfAnUploadHasItsStatusAndItsWords) {
    signIn();
    write("a.txt", "a");
    write(".hidden", "h");
    // The byte 0xFF does not occur in valid UTF-8. The blank after it also ends the hex escape,
    // which would otherwise take in following hex digits.
    write(std::string("bad\xff name.txt"), "b");
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        std::function<void()> before;
        int status;
        std::string err;
        std::vector<std::string> keys;
    };
    const auto listFolder = dir.path() / "config" / platform::APP_FOLDER;
    // `keys` also shows the choice of folder: the first case names four paths but one of them can
    // be uploaded, so its key is plain "Vezo/a.txt" without a date.
    const Case cases[] = {
        {"paths left out are named, the rest is uploaded",
         {"a.txt", "gone", ".hidden", "/dev/null"},
         [] {},
         1,
         "vezo: not uploaded: \"gone\": no such file or folder\n"
         "vezo: not uploaded: \".hidden\": hidden (its name begins with \".\")\n"
         "vezo: not uploaded: \"/dev/null\": not a regular file or folder\n",
         {"Vezo/a.txt"}},
        {"a name that is not UTF-8 is stored repaired beside the others",
         {"a.txt", "bad\xff name.txt"},
         [] {},
         0,
         "vezo: \"bad\\xFF name.txt\" is not valid UTF-8; stored as \"bad\uFFFD name.txt\"\n",
         {"a.txt", "bad\uFFFD name.txt"}},
        // A file where the list's folder should be: nothing can be written there, even by root.
        {"a recent list that cannot be saved is only a warning",
         {"a.txt"},
         [&] {
             // The folder goes and a plain file takes its name, so a path below it gives "Not a
             // directory". The session is kept under the data folder and is not touched.
             std::filesystem::remove_all(listFolder);
             std::ofstream(listFolder) << "in the way";
         },
         0,
         "vezo: warning: the links were not added to the recent list: \"" + listFolder.string() +
             "\": Not a directory\n",
         {"Vezo/a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        std::vector<std::string> args = {"upload"};
        args.insert(args.end(), c.paths.begin(), c.paths.end());
        const auto result = vezo(args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        const auto made = drive.links();
        std::vector<std::string> keys;
        // "Vezo/" is 5 characters, so a search from position 5 finds the slash after the date. In
        // "Vezo/2024-05-01 14.03/a.txt" that slash is at 21, and the text from 22 on is "a.txt".
        for (const std::string& url : lines(result.out)) {
            std::string key = made.at(url);
            // Several files go into a dated folder; the case names what follows it.
            if (c.keys.size() > 1) key = key.substr(key.find('/', 5) + 1);
            keys.push_back(key);
        }
        EXPECT_EQ(keys, c.keys);
    }
}

// Nobody is signed in, yet status 4 is expected and not 3: a drive that does not answer cannot say
// whether a session is valid.
TEST_F(VezoTest, ADriveThatCannotBeReachedHasAStatusOfItsOwn) {
    write("a.txt", "a");
    auto earlier = store();
    // Gives `renew` a link that expired long ago, so it has a reason to contact the drive at all.
    saveRecents(earlier, {{"Vezo/old.txt", "http://old/link", 1.0}});
    const RefusingPort closed;
    const std::string base = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
    const std::string unreachable =
        "✕ The drive at " + base + " could not be reached: Could not connect to the server.\n";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
        std::string err;
    };
    // The reason goes to standard error in all five cases. `status` alone still prints its report,
    // and `logout` adds that the sign-out did not happen.
    const Case cases[] = {
        {{"status"}, "", "Drive: " + base + " (from DRIVE_URL)\nNot reachable\n", unreachable},
        {{"login", "--password-stdin"}, std::string(PASSWORD) + "\n", "", unreachable},
        {{"logout"}, "", "", unreachable + "✕ Not signed out\n"},
        {{"upload", "a.txt"}, "", "", unreachable},
        {{"renew"}, "", "", unreachable},
    };
    for (const Case& c : cases) {
        auto s = setup(c.args, c.input);
        s.env["DRIVE_URL"] = base;
        const auto result = VezoProcess::run(s);
        EXPECT_EQ(result.status, 4) << c.args.front();
        EXPECT_EQ(result.out, c.out) << c.args.front();
        EXPECT_EQ(result.err, c.err) << c.args.front();
    }
    // Neither the failed upload nor the failed renewal changed the stored link.
    EXPECT_EQ(loadRecents(store()).at(0).url, "http://old/link");
}

// Checks the JSON forms against the drive and against each other, not just their shape.
TEST_F(VezoTest, JsonForScripts) {
    signIn();
    write("a.txt", "a");
    write("b.txt", "b");
    auto upload = vezo({"upload", "--json", "a.txt", "b.txt"});
    ASSERT_EQ(upload.status, 0) << upload.err;
    const auto links = nlohmann::json::parse(upload.out);
    ASSERT_EQ(links.size(), 2u);
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    for (const auto& link : links) {
        EXPECT_EQ(drive.links().at(link["url"].get<std::string>()),
                  link["name"].get<std::string>());
        EXPECT_TRUE(std::regex_match(link["expires"].get<std::string>(), iso)) << link;
    }

    const auto recent = nlohmann::json::parse(vezo({"recent", "--json"}).out);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0]["url"], links[0]["url"]);
    // Both commands must give the same end for the same link, so a script may compare the two
    // values as text.
    EXPECT_EQ(recent[0]["expires"], links[0]["expires"]);
    EXPECT_EQ(recent[0]["expired"], false);

    auto status = vezo({"status", "--json"});
    EXPECT_EQ(status.status, 0);
    // The whole object is compared, so an added or renamed field fails here too.
    EXPECT_EQ(nlohmann::json::parse(status.out), (nlohmann::json{{"drive", drive.base()},
                                                                 {"source", "environment"},
                                                                 {"reachable", true},
                                                                 {"signedIn", true}}));
}

// Names with blanks, quotes and a leading dash have to pass through the list unchanged.
// "-dash.txt" in particular must be taken as a path and not as an option.
TEST_F(VezoTest, PathsComeFromAListOnStandardInput) {
    signIn();
    const std::vector<std::string> names = {"with space.txt", "quo\"te's.txt", "-dash.txt"};
    std::string list;
    for (const std::string& name : names) {
        write(name, name);
        // The zero byte is appended as a character, after the last name as well.
        list += name + '\0';
    }
    const auto result = vezo({"upload", "--files-from", "-", "--null"}, list);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(lines(result.out).size(), names.size());
    for (const auto& [url, key] : drive.links()) {
        // Cuts off "Vezo/" and the dated folder. Each file holds its own name as content, so a
        // body stored under another file's key would show.
        const std::string name = key.substr(key.find('/', 5) + 1);
        EXPECT_EQ(drive.object(key)->body, name);
    }

    // One a line, after the paths typed.
    const auto byLine = vezo({"upload", "a.txt", "--files-from=-"}, "with space.txt\n-dash.txt\n");
    // "a.txt" was not written in this test: the missing typed path gives status 1, while both
    // files from the list are still uploaded.
    EXPECT_EQ(byLine.status, 1);
    EXPECT_EQ(byLine.err, "vezo: not uploaded: \"a.txt\": no such file or folder\n");
    EXPECT_EQ(lines(byLine.out).size(), 2u);

    const auto missing = vezo({"upload", "--files-from", "no-list"});
    // A list that cannot be opened is an error of the command itself, unlike a path in it that
    // does not exist.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "vezo upload: cannot read \"no-list\": No such file or directory\n");
}

// Links last seven days. Of the three, one is a day old, one has expired and still has its object,
// and one has expired without an object on the drive.
TEST_F(VezoTest, RenewReplacesExpiredLinksInTheList) {
    signIn();
    drive.storeObject("Vezo/old.txt", "old", "text/plain");
    drive.storeObject("Vezo/fresh.txt", "fresh", "text/plain");
    // The list counts seconds from its own reference date and the clock from another, so the
    // offset is taken off before ages are subtracted.
    const double now = platform::systemClock().now() - REFERENCE_DATE_OFFSET;
    auto earlier = store();
    saveRecents(earlier, {{"Vezo/fresh.txt", "http://fresh/link", now - 86400},
                          {"Vezo/old.txt", "http://old/link", now - 8 * 86400},
                          {"Vezo/deleted.txt", "http://deleted/link", now - 9 * 86400}});

    const auto result = vezo({"renew"});
    // One failed renewal gives status 1, but the other new link is still printed and saved.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "✕ \"Vezo/deleted.txt\": No such file\n");
    ASSERT_EQ(lines(result.out).size(), 1u);
    const auto recents = loadRecents(store());
    ASSERT_EQ(recents.size(), 3u);
    // The list keeps its order: the renewed link replaces the old one in its place, and the entry
    // that failed stays as it was.
    EXPECT_EQ(recents[0].url, "http://fresh/link");
    EXPECT_EQ(recents[1].url, lines(result.out)[0]);
    EXPECT_EQ(drive.links().at(recents[1].url), "Vezo/old.txt");
    EXPECT_GE(recents[1].when, now);
    EXPECT_EQ(recents[2].url, "http://deleted/link");

    // Named links are renewed whether they expired or not.
    const auto named = vezo({"renew", "Vezo/fresh.txt", "Vezo/never.txt"});
    EXPECT_EQ(named.status, 1);
    // A name that is not in the list is reported, and the other names given are still renewed.
    EXPECT_EQ(named.err, "vezo renew: no recent link is named \"Vezo/never.txt\"\n");
    EXPECT_EQ(loadRecents(store())[0].url, lines(named.out).at(0));
}

// Ctrl-C needs a transfer under way: a multipart file at the shipped threshold, sparse so it
// costs no disk, on a drive that keeps no bodies.
class VezoInterruptTest : public VezoTest {
  protected:
    // lean() is static because it runs before the base class is built.
    VezoInterruptTest() : VezoTest(lean()) {}
    static TestDrive::Options lean() {
        TestDrive::Options options = sessionRequired();
        // Without this the drive would hold the parts of the large file in memory. Tests on this
        // fixture therefore cannot compare stored content.
        options.keepBodies = false;
        return options;
    }
};

// Without a journal to go on from, the started upload is aborted.
TEST_F(VezoInterruptTest, CtrlCAbortsStartedUploadsSavesNothingAndExits130) {
    signIn();
    // Made empty and then stretched to exactly MULTIPART_MIN, the smallest size that is sent in
    // parts.
    const auto big = write("big.bin", "");
    std::filesystem::resize_file(big, static_cast<std::uintmax_t>(MULTIPART_MIN));
    write("small.txt", "s");
    // Set before the process starts, so no part can finish before the interrupt.
    drive.holdParts();

    VezoProcess process(
        setup({"upload", "--no-resume", big.string(), (files() / "small.txt").string()}));
    // The result is kept and checked after finish(), so that the process is interrupted and
    // collected even when no part arrived in time.
    const bool started = drive.waitForHeldParts(1);
    process.interrupt();
    const auto result = process.finish();
    ASSERT_TRUE(started);

    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_EQ(result.err, "✕ Cancelled\n");
    EXPECT_THAT(result.out, IsEmpty());
    const auto ids = drive.uploadIds();
    // The small file is sent in one piece and so has no upload id; the one id belongs to big.bin.
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(drive.upload(ids[0])->state, TestDrive::Upload::State::Aborted);
    // Whatever became of the small file, no link is requested after the interrupt, so there is
    // none to print or to save.
    EXPECT_EQ(drive.log().count("GET", "/api/link"), 0u);
    EXPECT_FALSE(store().data(RECENTS_KEY));
}

}  // namespace
