// The journal of `vezo upload`: one run of the same files keeps it at a time.
#include "cli/upload_journal.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(UploadJournalTest, OneRunOfTheSameFilesKeepsTheJournalAtATime) {
    TempDir dir;
    // Journals go under XDG_STATE_HOME, so this keeps them out of the user's own folder and puts
    // them where the checks below look.
    const ScopedEnv state("XDG_STATE_HOME", (dir.path() / "state").string());
    const auto file = dir.path() / "a.txt";
    std::ofstream(file) << "a";
    // An item pairs a path with a name; the same path under the name b.txt gets a journal of its
    // own below.
    const std::vector<Item> items = {{file, "a.txt"}};

    cli::UploadJournal first = cli::openUploadJournal(items, "Vezo/", true);
    ASSERT_TRUE(first.journal);
    EXPECT_FALSE(first.busy);

    // `first` is still open, so the same items and target find the journal busy.
    const cli::UploadJournal second = cli::openUploadJournal(items, "Vezo/", true);
    EXPECT_FALSE(second.journal);
    EXPECT_TRUE(second.busy);
    // Other files are another journal.
    EXPECT_TRUE(cli::openUploadJournal({{file, "b.txt"}}, "Vezo/", true).journal);

    cli::finishUploadJournal(first);
    const auto folder = dir.path() / "state" / "nubela-vezo";
    EXPECT_FALSE(std::filesystem::exists(folder / Uploader::journalName(items)));
    EXPECT_FALSE(std::filesystem::exists(
        (folder / Uploader::journalName(items)).replace_extension(".lock")));

    // Finishing also gave up the lock, so this opens although `first` is still in scope, and with
    // the old journal deleted there is nothing to resume.
    const cli::UploadJournal third = cli::openUploadJournal(items, "Vezo/", true);
    EXPECT_TRUE(third.journal);
    EXPECT_FALSE(third.resumed);
}

}  // namespace
