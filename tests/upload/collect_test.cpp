/*
 * Checks how dropped locations become a list of files to upload, each with a relative path, and
 * when that list gets a dated folder name. The fixture builds a real tree of plain, hidden, linked
 * and special files in a temporary folder, and the tests pass paths from it to Uploader::collect
 * with a fixed clock. Order is asserted only where it is defined, since a file system lists a
 * folder in any order. The last test covers Item by itself: its relative path must survive
 * copying, assigning, moving and being changed.
 */
#include "upload/collect.h"

#include "tests/support/recording_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// 2024-03-05 07:09:30 UTC.
const RecordingClock CLOCK(1709622570);
// The clock's minute with the seconds left out, as local time; it matches when the process runs in
// UTC. FolderNameIsTheLocalMinute sets its own zones instead.
const std::string STAMP = "2024-03-05 07.09";

// Creates the missing parent folders first, because opening a file for writing doesn't. The
// temporary stream closes at the end of its statement, so the byte is on disk before the next
// step.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

class Collect : public testing::Test {
  protected:
    // Runs before each test on a new fixture object, so a test may add to the tree or change
    // permissions without affecting the others.
    void SetUp() override {
        const fs::path& r = temp_.path();
        touch(r / "Photos/a.jpg");
        touch(r / "Photos/trip/b.png");
        fs::create_directory(r / "Empty");
        touch(r / "OnlyHidden/.DS_Store");
        touch(r / "OnlyHidden/.git/config");
        touch(r / "Mixed/visible.txt");
        touch(r / "Mixed/.hidden.txt");
        touch(r / "Mixed/.cache/inner.txt");
        touch(r / "Mixed/sub/.deeper/x.txt");
        touch(r / "Mixed/sub/deep.txt");
        touch(r / ".Dotted/x.txt");
        touch(r / "a.txt");
        touch(r / "b.txt");
        touch(r / ".secret");
        // Links are not followed inside a folder; a dropped link stands for its target.
        touch(r / "Links/real.txt");
        // A relative link target is resolved from the folder that holds the link: "real.txt" is
        // Links/real.txt, and "../Photos" is the Photos folder at the root.
        fs::create_symlink("real.txt", r / "Links/file-link");
        fs::create_directory_symlink("../Photos", r / "Links/folder-link");
        fs::create_symlink("a.txt", r / "a-link");
        fs::create_directory_symlink("Photos", r / "photos-link");
        // Creating a link doesn't check its target, so this succeeds although "missing" doesn't
        // exist.
        fs::create_symlink("missing", r / "dangling");
        // A pipe exists but is neither a file nor a folder. Opening one for reading normally
        // blocks until a writer comes, so collecting must tell it apart without opening it.
        ASSERT_EQ(::mkfifo((r / "pipe").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((r / "Links/pipe").c_str(), 0600), 0);
    }

    const fs::path& root() const { return temp_.path(); }

    TempDir temp_;
};

// Each row gives the dropped names, the expected relative paths and the expected folder name. In
// these rows the name appears only when more than one location was dropped and at least two files
// were collected: Photos alone gives two files and no name, while "a.txt" with the hidden
// ".secret" gives one file and no name.
TEST_F(Collect, WalksDropsAsTheUserSeesThem) {
    const std::optional<std::string> none;
    const struct {
        const char* what;
        std::vector<std::string> dropped;
        std::vector<std::string> relPaths;  // in drop order; a folder's own files sorted
        std::optional<std::string> folderName;
    } cases[] = {
        {"one folder, nested file", {"Photos"}, {"Photos/a.jpg", "Photos/trip/b.png"}, none},
        {"trailing slash", {"Photos/"}, {"Photos/a.jpg", "Photos/trip/b.png"}, none},
        {"empty folder", {"Empty"}, {}, none},
        {"only hidden files", {"OnlyHidden"}, {}, none},
        {"one file", {"a.txt"}, {"a.txt"}, none},
        {"two files", {"b.txt", "a.txt"}, {"b.txt", "a.txt"}, STAMP},
        {"two files, one hidden", {"a.txt", ".secret"}, {"a.txt"}, none},
        {"folder and file",
         {"a.txt", "Photos"},
         {"a.txt", "Photos/a.jpg", "Photos/trip/b.png"},
         STAMP},
        {"two folders",
         {"Photos", "Mixed"},
         {"Photos/a.jpg", "Photos/trip/b.png", "Mixed/sub/deep.txt", "Mixed/visible.txt"},
         STAMP},
        {"folder and file, one item", {"Empty", "a.txt"}, {"a.txt"}, none},
        {"hidden entries inside", {"Mixed"}, {"Mixed/sub/deep.txt", "Mixed/visible.txt"}, none},
        {"dropped hidden folder", {".Dotted"}, {".Dotted/x.txt"}, none},
        {"vanished location", {"gone", "a.txt"}, {"a.txt"}, none},
        // Not a single dropped folder, so the two files get a folder of their own.
        {"vanished beside a folder",
         {"Photos", "gone"},
         {"Photos/a.jpg", "Photos/trip/b.png"},
         STAMP},
        {"same file twice", {"a.txt", "a.txt"}, {"a.txt", "a.txt"}, STAMP},
        {"links and pipes inside", {"Links"}, {"Links/real.txt"}, none},
        {"dropped link to a file", {"a-link"}, {"a-link"}, none},
        {"dropped link to a folder",
         {"photos-link"},
         {"photos-link/a.jpg", "photos-link/trip/b.png"},
         none},
        {"dangling link and pipe", {"dangling", "pipe", "b.txt"}, {"b.txt"}, none},
        {"nothing", {}, {}, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<fs::path> urls;
        // Joining keeps the trailing slash of "Photos/", so that case reaches collect as written.
        for (const auto& name : c.dropped) urls.push_back(root() / name);
        auto collected = Uploader::collect(urls, CLOCK);

        std::vector<std::string> relPaths;
        for (const auto& item : collected.items) {
            relPaths.push_back(std::string(item.relPath()));
            // Every case drops locations straight inside the root, so the file sits at the root
            // joined with its relative path.
            EXPECT_EQ(item.file(), root() / item.relPath());
        }
        // The order inside one folder is the file system's; compare each folder's run sorted.
        for (auto from = relPaths.begin(); from != relPaths.end();) {
            // A run is a stretch of paths with the same first component. For Photos and Mixed
            // dropped together there are two runs, each sorted by itself, so the order of the
            // drops is still compared. The run always holds at least the path at `from`, so the
            // loop moves forward.
            auto top = from->substr(0, from->find('/'));
            auto to = std::find_if(from, relPaths.end(),
                                   [&](const auto& p) { return p.substr(0, p.find('/')) != top; });
            // A path without a slash is a file dropped directly; "b.txt" and "a.txt" form separate
            // runs and keep their drop order.
            if (from->find('/') != std::string::npos) std::sort(from, to);
            from = to;
        }
        EXPECT_EQ(relPaths, c.relPaths);
        EXPECT_EQ(collected.folderName, c.folderName);
    }
}

TEST_F(Collect, NamesEveryDroppedLocationItPassedOverAndWhy) {
    using Uploader::SkipReason;
    // The numbers expected below are positions in this list: "gone" is 0, ".secret" 2, "pipe" 3
    // and "dangling" 4. Both a path that doesn't exist and a link without a target count as
    // Missing.
    const std::vector<fs::path> urls = {root() / "gone",   root() / "a.txt",    root() / ".secret",
                                        root() / "pipe",   root() / "dangling", root() / "Empty",
                                        root() / ".Dotted"};
    const auto collected = Uploader::collect(urls, CLOCK);
    // Empty and hidden folders are walked, not passed over; only the folder's contents decide.
    EXPECT_EQ(collected.skipped, (std::vector<Uploader::Skipped>{{0, SkipReason::Missing},
                                                                 {2, SkipReason::Hidden},
                                                                 {3, SkipReason::NotAFileOrFolder},
                                                                 {4, SkipReason::Missing}}));
    // The two are a.txt and .Dotted/x.txt; Empty is walked but adds nothing.
    EXPECT_EQ(collected.items.size(), 2u);
}

TEST_F(Collect, FolderContentsComeDepthFirst) {
    touch(root() / "Tree/one/1.txt");
    touch(root() / "Tree/one/two/2.txt");
    touch(root() / "Tree/three/3.txt");
    auto items = Uploader::collect({root() / "Tree"}, CLOCK).items;
    ASSERT_EQ(items.size(), 3u);
    // Whatever order the folders come in, a folder's files are never split by another's.
    auto at = [&](const std::string& rel) {
        return std::find_if(items.begin(), items.end(),
                            [&](const Item& i) { return i.relPath() == rel; }) -
               items.begin();
    };
    auto one = at("Tree/one/1.txt"), two = at("Tree/one/two/2.txt"), three = at("Tree/three/3.txt");
    // The file 1.txt and the subfolder "two" may be listed in either order, so only their being
    // neighbours is checked.
    EXPECT_EQ(std::abs(one - two), 1);
    // Position 1 would put 3.txt between the two files under Tree/one, which a depth-first walk
    // can't do.
    EXPECT_TRUE(three == 0 || three == 2);
}

TEST_F(Collect, RelativeLocationIsNamedByItsFolder) {
    // The working directory belongs to the whole process. It is put back before the assertions,
    // because a failing ASSERT returns at once and would leave later tests inside a folder that is
    // about to be deleted.
    const fs::path before = fs::current_path();
    fs::current_path(root() / "Photos/trip");
    auto collected = Uploader::collect({"."}, CLOCK);
    fs::current_path(before);
    ASSERT_EQ(collected.items.size(), 1u);
    // "." has no name of its own, so the path must start with the name of the folder it stands
    // for, and the file's path must be absolute to stay valid after the directory changes back.
    EXPECT_EQ(collected.items[0].relPath(), "trip/b.png");
    EXPECT_EQ(collected.items[0].file(), root() / "Photos/trip/b.png");
}

TEST_F(Collect, UnreadableSubfolderIsPassedOver) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder, so none can be made unreadable";
    touch(root() / "Locked/ok.txt");
    touch(root() / "Locked/closed/x.txt");
    // Shows that the rest of Locked is still collected although "closed" can't be read.
    touch(root() / "Locked/zz/after.txt");
    fs::permissions(root() / "Locked/closed", fs::perms::none);
    auto items = Uploader::collect({root() / "Locked"}, CLOCK).items;
    // Access is restored before the assertions, also so that TempDir can empty the folder when it
    // cleans up.
    fs::permissions(root() / "Locked/closed", fs::perms::owner_all);
    std::vector<std::string> relPaths;
    for (const auto& item : items) relPaths.push_back(std::string(item.relPath()));
    std::sort(relPaths.begin(), relPaths.end());
    EXPECT_EQ(relPaths, (std::vector<std::string>{"Locked/ok.txt", "Locked/zz/after.txt"}));
}

// In a POSIX TZ value the offset is what must be added to local time to get UTC, so the sign looks
// reversed: XST-5:30 is ahead, 07:09 becoming 12:39, and YST+8 is behind, giving 23:09 on the day
// before. The .999 case shows that the time is cut, not rounded.
TEST_F(Collect, FolderNameIsTheLocalMinute) {
    const struct {
        const char* tz;
        double now;
        const char* name;
    } cases[] = {
        {"UTC0", 1709622570, "2024-03-05 07.09"},     {"UTC0", 1709622570.999, "2024-03-05 07.09"},
        {"XST-5:30", 1709622570, "2024-03-05 12.39"}, {"YST+8", 1709622570, "2024-03-04 23.09"},
        {"UTC0", 978307200, "2001-01-01 00.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        // Lives for one pass of the loop, so TZ has its earlier value again when the loop ends.
        // The C library keeps its own zone data, which is why tzset runs after setting TZ and once
        // more after the loop.
        ScopedEnv tz("TZ", c.tz);
        ::tzset();
        auto collected =
            Uploader::collect({root() / "a.txt", root() / "b.txt"}, RecordingClock(c.now));
        EXPECT_EQ(collected.folderName, c.name);
    }
    ::tzset();
}

}  // namespace

// The rows cover a relative path that is the end of the file's path, one that differs from it and
// an empty one. The invalid byte \xff stays in the file's path, while the relative path carries
// the replacement character in its place.
TEST(Item, KeepsItsRelativePathWhetherOrNotItEndsTheFilesPath) {
    const struct {
        const char* file;
        const char* relPath;
    } cases[] = {
        {"/home/me/Photos/trip/b.png", "Photos/trip/b.png"},  // as collecting makes it
        {"/home/me/b.png", "b.png"},
        {"/home/me/caf\xff.txt", "caf\xef\xbf\xbd.txt"},  // repaired to UTF-8
        {"/home/me/b.png", "other/b.png"},                // longer than the end it shares
        {"/home/me/b.png", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relPath);
        Item item(c.file, c.relPath);
        EXPECT_EQ(item.file(), c.file);
        EXPECT_EQ(item.relPath(), c.relPath);
        // The character just past the view must be a null, so that the data can also be read as a
        // C string.
        EXPECT_EQ(item.relPath().data()[item.relPath().size()], '\0');
        const Item copy = item;
        EXPECT_EQ(copy, item);
        // Starts with other values, so the assignment has to replace both paths.
        Item assigned("/elsewhere", "elsewhere");
        assigned = copy;
        EXPECT_EQ(assigned.relPath(), c.relPath);
        const Item moved = std::move(item);
        EXPECT_EQ(moved.relPath(), c.relPath);
        // Same file but another relative path: equality must compare both.
        EXPECT_NE(moved, Item(c.file, "not/it"));
        // The relative path changes from the file's end to one apart and back.
        assigned.setRelPath("apart");
        EXPECT_EQ(assigned.relPath(), "apart");
        assigned.setRelPath(c.relPath);
        EXPECT_EQ(assigned, copy);
    }
}
