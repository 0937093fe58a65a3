// The journal of an upload run: its JSON form, and what a run does with each of its files.
#include "upload/journal.h"
#include "upload/run_journal.h"

#include "tests/support/recording_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Uploader::FileStamp;
using Uploader::JournalData;
using Uploader::JournalFile;
using Uploader::JournalUpload;
using Uploader::Resume;

constexpr double NOW = 1'800'000'000;
constexpr double HOUR = 3600;
const FileStamp STAMP{120, 1'700'000'000'123'456'789};

JournalFile entry(std::optional<std::string> key, double signedAt, bool stored,
                  std::optional<JournalUpload> upload = std::nullopt) {
    JournalFile file = Uploader::unplanned("/nowhere/a.bin", "a.bin");
    file.stamp = STAMP;
    file.key = std::move(key);
    file.signedAt = signedAt;
    file.stored = stored;
    file.upload = std::move(upload);
    return file;
}

JournalUpload uploadStarted(double started) { return {"u1", {"p1", "p2"}, {"e1", ""}, started}; }

TEST(JournalTest, DecidesFileByFileWhatToResume) {
    struct Case {
        const char* what;
        JournalFile entry;
        FileStamp now;
        Resume expected;
    };
    const FileStamp grown{121, STAMP.mtimeNs};
    const FileStamp touched{STAMP.size, STAMP.mtimeNs + 1};
    const Case cases[] = {
        {"nothing planned", entry(std::nullopt, 0, false), STAMP, Resume::Afresh},
        {"stored", entry("k", NOW - 30 * 24 * HOUR, true), STAMP, Resume::Stored},
        {"stored, then changed", entry("k", NOW - HOUR, true), grown, Resume::Afresh},
        {"stored, then touched", entry("k", NOW - HOUR, true), touched, Resume::Afresh},
        {"stored, now unreadable", entry("k", NOW - HOUR, true), FileStamp{}, Resume::Afresh},
        {"signed an hour ago", entry("k", NOW - HOUR, false), STAMP, Resume::Check},
        {"signed, then changed", entry("k", NOW - HOUR, false), grown, Resume::Afresh},
        {"signed as its address ends", entry("k", NOW - 24 * HOUR, false), STAMP, Resume::Afresh},
        {"upload started a day ago", entry("k", 0, false, uploadStarted(NOW - 24 * HOUR)), STAMP,
         Resume::Continue},
        {"upload past its part addresses", entry("k", 0, false, uploadStarted(NOW - 48 * HOUR)),
         STAMP, Resume::Afresh},
        {"upload, then changed", entry("k", 0, false, uploadStarted(NOW - HOUR)), touched,
         Resume::Afresh},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Uploader::resumeOf(c.entry, c.now, NOW), c.expected) << c.what;
    }
}

TEST(JournalTest, ReadsBackWhatItWroteAndRefusesWhatItDidNot) {
    Uploader::JournalData journal{"token", "Vezo/2026-01-02 03.04/", {}};
    journal.files.push_back(entry(std::nullopt, 0, false));
    journal.files.push_back(entry("Vezo/a.bin", NOW, true));
    journal.files.push_back(entry("Vezo/b.bin", NOW, false, uploadStarted(NOW)));
    EXPECT_EQ(Uploader::parseJournal(Uploader::journalText(journal)), journal);

    for (const char* text :
         {"", "[]", "{\"run\":\"t\",\"prefix\":\"p\"}",
          "{\"run\":\"t\",\"prefix\":\"p\",\"files\":[{\"path\":\"/a\"}]}",
          // stored without a key
          "{\"run\":\"t\",\"prefix\":\"p\",\"files\":[{\"path\":\"/a\",\"relPath\":\"a\","
          "\"size\":1,\"mtimeNs\":1,\"stored\":true}]}",
          // an ETag list that does not match the addresses
          "{\"run\":\"t\",\"prefix\":\"p\",\"files\":[{\"path\":\"/a\",\"relPath\":\"a\","
          "\"size\":1,\"mtimeNs\":1,\"stored\":false,\"key\":\"k\",\"signedAt\":1,"
          "\"upload\":{\"uploadId\":\"u\",\"urls\":[\"x\"],\"etags\":[],\"started\":1}}]}"}) {
        EXPECT_FALSE(Uploader::parseJournal(text)) << text;
    }
}

TEST(JournalTest, BelongsToTheSameFilesUnderTheSameNames) {
    TempDir dir;
    const auto a = dir.path() / "a.txt";
    std::ofstream(a) << "a";
    const std::vector<Item> items = {{a, "a.txt"}, {dir.path() / "b.txt", "b.txt"}};
    const auto journal = Uploader::freshJournal(items, "Vezo/", "token");
    EXPECT_EQ(journal.files[0].stamp, Uploader::stampOf(a));
    EXPECT_EQ(journal.files[1].stamp.size, -1);

    EXPECT_TRUE(Uploader::sameFiles(journal, items));
    EXPECT_FALSE(Uploader::sameFiles(journal, {items[0]}));
    EXPECT_FALSE(Uploader::sameFiles(journal, {items[1], items[0]}));
    EXPECT_FALSE(Uploader::sameFiles(journal, {items[0], {items[1].file, "c/b.txt"}}));

    EXPECT_EQ(Uploader::journalName(items), Uploader::journalName(items));
    EXPECT_TRUE(Uploader::isJournalName(Uploader::journalName(items)));
    for (const char* other : {"upload-0123456789abcdef.json.tmp", "upload-0123.json",
                              "upload-0123456789abcdeX.json", "upload-0123456789abcdef.lock"}) {
        EXPECT_FALSE(Uploader::isJournalName(other)) << other;
    }
    EXPECT_NE(Uploader::journalName(items), Uploader::journalName({items[1], items[0]}));
    EXPECT_NE(Uploader::journalName({{a, "ab"}}), Uploader::journalName({{a.string() + "a", "b"}}));
}

TEST(RunJournalTest, KeysAndUploadsAreOnDiskAtOnceAndStoredFilesOnceItEnds) {
    TempDir dir;
    const auto file = dir.path() / "run.json";
    const std::vector<Item> items = {
        {dir.path() / "a", "a"}, {dir.path() / "b", "b"}, {dir.path() / "c", "c"}};
    JournalData expected = Uploader::freshJournal(items, "Vezo/", "token");
    const auto onDisk = [&] { return Uploader::RunJournal::load(file).value_or(JournalData{}); };
    const RecordingClock clock(NOW);
    {
        Uploader::RunJournal journal(file, expected, clock);
        EXPECT_EQ(onDisk(), expected);

        journal.planned({{0, "Vezo/a"}, {1, "Vezo/b"}});
        journal.uploadStarted(2, "Vezo/c", uploadStarted(NOW));
        for (std::size_t i : {0, 1}) {
            expected.files[i].key = "Vezo/" + items[i].relPath;
            expected.files[i].signedAt = NOW;
        }
        expected.files[2].key = "Vezo/c";
        expected.files[2].signedAt = NOW;
        expected.files[2].upload = uploadStarted(NOW);
        EXPECT_EQ(onDisk(), expected);

        // Marks that only save work wait for the next write: the clock stands still.
        journal.partStored(2, 1, "e2");
        expected.files[2].upload->etags[1] = "e2";
        journal.stored(0, "Vezo/a");
        journal.stored(1, "Vezo/b");
        EXPECT_EQ(onDisk(), expected);
    }
    expected.files[0].stored = expected.files[1].stored = true;
    EXPECT_EQ(onDisk(), expected);
}

TEST(RunJournalTest, OneRunOfTheSameFilesKeepsTheJournalAtATime) {
    TempDir dir;
    const ScopedEnv state("XDG_STATE_HOME", (dir.path() / "state").string());
    const RecordingClock clock(NOW);
    const auto file = dir.path() / "a.txt";
    std::ofstream(file) << "a";
    const std::vector<Item> items = {{file, "a.txt"}};

    Uploader::OpenedJournal first = Uploader::openJournal(items, "Vezo/", true, clock);
    EXPECT_TRUE(first.journal->kept());
    EXPECT_FALSE(first.busy);
    EXPECT_FALSE(first.journal->run().empty());

    const Uploader::OpenedJournal second = Uploader::openJournal(items, "Vezo/", true, clock);
    EXPECT_FALSE(second.journal->kept());
    EXPECT_TRUE(second.busy);
    // Other files are another journal.
    EXPECT_TRUE(Uploader::openJournal({{file, "b.txt"}}, "Vezo/", true, clock).journal->kept());

    const auto folder = dir.path() / "state" / "nubela-vezo";
    EXPECT_EQ(Uploader::unfinishedJournals().size(), 2u);
    first.journal->remove();
    EXPECT_FALSE(std::filesystem::exists(folder / Uploader::journalName(items)));
    EXPECT_FALSE(std::filesystem::exists(
        (folder / Uploader::journalName(items)).replace_extension(".lock")));

    const Uploader::OpenedJournal third = Uploader::openJournal(items, "Vezo/", true, clock);
    EXPECT_TRUE(third.journal->kept());
    EXPECT_FALSE(third.resumed);
}

TEST(RunJournalTest, WithoutResumingNothingIsWrittenOrSentToTheDrive) {
    TempDir dir;
    const ScopedEnv state("XDG_STATE_HOME", (dir.path() / "state").string());
    const RecordingClock clock(NOW);
    const std::vector<Item> items = {{dir.path() / "a", "a"}};
    {
        const Uploader::OpenedJournal opened = Uploader::openJournal(items, "Vezo/", false, clock);
        Uploader::RunJournal& journal = *opened.journal;
        EXPECT_FALSE(journal.kept());
        EXPECT_TRUE(journal.run().empty());
        journal.planned({{0, "Vezo/a"}});
        journal.stored(0, "Vezo/a");
        const MultipartJournal multipart = journal.multipart(0, Resume::Continue);
        EXPECT_FALSE(multipart.kept);
        EXPECT_TRUE(multipart.run.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state"));
}

}  // namespace
