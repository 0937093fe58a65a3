/*
 * Runs PreferenceStore on real temporary folders. A key is the name of a file in the store's
 * folder, so the tests look at values through data() and also at the files themselves: their
 * modes, their number and their absence. Bad keys and failed writes must throw and leave the other
 * values alone.
 */
#include "platform/preferences.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(PreferenceStore, SetReplacesReadsBytesAndRemoves) {
    TempDir temp;
    platform::PreferenceStore store(temp.path() / "prefs");
    EXPECT_EQ(store.data("recents"), std::nullopt);
    store.remove("recents");  // absent: nothing to do, no error

    store.set("recents", "first");
    // Five bytes, with a zero byte first and one that is not valid UTF-8 after it. The length must
    // be given, or the string would end before its first byte.
    const std::string binary("\0\xff[]\n", 5);
    store.set("recents", binary);
    store.set("other", "kept");
    EXPECT_EQ(store.data("recents"), binary);

    // Private to the user, and no temporary file left beside the values.
    EXPECT_EQ(fs::status(store.folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(store.folder() / "recents").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Three writes but two keys, so two files: the second value of "recents" replaced the first.
    EXPECT_EQ(std::distance(fs::directory_iterator(store.folder()), fs::directory_iterator()), 2);

    store.remove("recents");
    EXPECT_EQ(store.data("recents"), std::nullopt);
    EXPECT_FALSE(fs::exists(store.folder() / "recents"));
    EXPECT_EQ(store.data("other"), "kept");
}

TEST(PreferenceStore, EmptyValueIsStoredNotAbsent) {
    TempDir temp;
    platform::PreferenceStore store(temp.path());
    store.set("recents", "");
    EXPECT_EQ(store.data("recents"), "");
}

TEST(PreferenceStore, RefusesKeysThatAreNotPlainFileNames) {
    TempDir temp;
    platform::PreferenceStore store(temp.path() / "prefs");
    // The last key has a zero byte inside; passed on as a C string it would silently become "a".
    for (const std::string& key : std::vector<std::string>{"", ".", "..", "../escape", "a/b",
                                                           "/abs", std::string("a\0b", 3)}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(store.data(key), std::invalid_argument);
        EXPECT_THROW(store.set(key, "x"), std::invalid_argument);
        EXPECT_THROW(store.remove(key), std::invalid_argument);
    }
    // The store's folder is "prefs" inside the temporary one, so "../escape" would have landed
    // here.
    EXPECT_FALSE(fs::exists(temp.path() / "escape"));
}

TEST(PreferenceStore, DefaultFolderIsTheProgramsConfigFolder) {
    TempDir temp;
    // Points the default folder into the temporary one, so that the test does not touch the user's
    // real settings.
    ScopedEnv config("XDG_CONFIG_HOME", temp.path().string());
    platform::PreferenceStore store;
    EXPECT_EQ(store.folder(), temp.path() / "nubela-vezo");
    store.set("recents", "[]");
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "nubela-vezo" / "recents"));
}

TEST(PreferenceStore, FailedWriteThrowsAndLeavesNoTrace) {
    TempDir temp;
    platform::PreferenceStore store(temp.path());
    store.set("recents", "old");
    // A folder standing where the value's file would go cannot be replaced by a rename.
    fs::create_directory(temp.path() / "blocked");
    EXPECT_THROW(store.set("blocked", "new"), fs::filesystem_error);
    // Reading a key whose name is taken by a folder gives no value and does not throw.
    EXPECT_EQ(store.data("blocked"), std::nullopt);
    EXPECT_EQ(store.data("recents"), "old");
    // The two entries are "recents" and the folder "blocked"; a temporary left by the failed write
    // would be a third.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

}  // namespace
