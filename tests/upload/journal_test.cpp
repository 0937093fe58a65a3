// The journal of an upload run: its JSON form, and what a run does with each of its files.
#include "upload/journal.h"
#include "upload/journal_log.h"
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

// Clock times are in seconds and file times in nanoseconds: the 1'700'000'000'123'456'789 in STAMP
// is about 1.7e9 seconds, some 1e8 seconds before NOW. Ages in the tables below are written as NOW
// minus a number of HOURs, so no result depends on the real time of day.
constexpr double NOW = 1'800'000'000;
constexpr double HOUR = 3600;
// The third number is the size, 120 bytes, and the fourth the modification time; the closing true
// is the flag `whole`. None of the parts is zero, so a stamp with a part zeroed or raised by one
// cannot equal this one by accident.
const FileStamp STAMP{{7, 42, 120, 1'700'000'000'123'456'789, 1'700'000'001'000'000'000}, true};

// The stamp with one part of the file's identity changed.
FileStamp changed(void (*change)(API::FileIdentity&)) {
    // Works on a copy, so the stamp returned differs from STAMP in just what the function touches.
    // The lambdas passed in must capture nothing, or they would not convert to a plain function
    // pointer.
    FileStamp stamp = STAMP;
    change(stamp.file);
    return stamp;
}

// Starts from unplanned() so that fields not named here keep the values a new file gets, then lays
// the state under test over them. The path is made up and the stamp set by hand, so nothing is
// read from disk. Entries made here share one path and relPath; a test that needs them to differ
// changes them afterwards.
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

// An upload of two parts of which the first has its ETag. ETags and addresses run in parallel by
// index, and parseJournal refuses lists of different lengths, so both have two slots;
// partStored(2, 1, "e2") fills the second in a later test.
JournalUpload uploadStarted(double started) {
    return {"u1", {"p1", "p2"}, {"e1", ""}, started, "crc32c"};
}

// resumeOf weighs an entry against the file's present stamp and a time passed in. A file whose
// stamp no longer matches starts afresh whatever the entry says. With a matching stamp a stored
// file stays stored, a signed one is worth a check and a started upload can go on, the last two
// for a limited time.
TEST(JournalTest, DecidesFileByFileWhatToResume) {
    struct Case {
        const char* what;
        JournalFile entry;
        FileStamp now;
        Resume expected;
    };
    // One byte or one nanosecond is enough to count as a change: the size goes from 120 to 121
    // here, and no tolerance is allowed for.
    const FileStamp grown = changed([](API::FileIdentity& file) { ++file.size; });
    const FileStamp touched = changed([](API::FileIdentity& file) { ++file.mtimeNs; });
    // Other bytes of the same size with the old modification time (cp -p over it): only the
    // change time tells; or a file of that kind renamed over it.
    const FileStamp copiedOver = changed([](API::FileIdentity& file) { ++file.ctimeNs; });
    const FileStamp renamedOver = changed([](API::FileIdentity& file) { ++file.inode; });
    // A journal of an earlier version knows the size and modification time alone.
    const auto older = [](JournalFile file) {
        // Clearing `whole` is what lets such an entry match at all: its zeros could not equal the
        // device, inode and change time in STAMP. The rows show how far that goes. A stored or
        // signed file is still resumed on size and modification time, but an upload is not
        // continued, since its remaining parts would be read from a file that may have been
        // replaced.
        file.stamp.whole = false;
        file.stamp.file.device = file.stamp.file.inode = 0;
        file.stamp.file.ctimeNs = 0;
        return file;
    };
    // The ages mark where each state ends. A stored entry has no limit and holds after 30 days. A
    // signed one is worth a check after 1 hour but starts afresh at exactly 24, so the limit
    // itself is already too late. An upload started 24 hours ago continues, and at 48 it does not.
    // The default FileStamp in the unreadable row differs from STAMP and so counts as a change.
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
        {"upload, then copied over", entry("k", 0, false, uploadStarted(NOW - HOUR)), copiedOver,
         Resume::Afresh},
        {"upload, then renamed over", entry("k", 0, false, uploadStarted(NOW - HOUR)), renamedOver,
         Resume::Afresh},
        {"stored, then copied over", entry("k", NOW - HOUR, true), copiedOver, Resume::Afresh},
        {"signed, then renamed over", entry("k", NOW - HOUR, false), renamedOver, Resume::Afresh},
        {"older journal, stored", older(entry("k", NOW - HOUR, true)), STAMP, Resume::Stored},
        {"older journal, signed", older(entry("k", NOW - HOUR, false)), STAMP, Resume::Check},
        {"older journal, signed, then changed", older(entry("k", NOW - HOUR, false)), touched,
         Resume::Afresh},
        {"older journal, upload", older(entry("k", 0, false, uploadStarted(NOW - HOUR))), STAMP,
         Resume::Afresh},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Uploader::resumeOf(c.entry, c.now, NOW), c.expected) << c.what;
    }
}

// parseJournal gives back the whole journal or an empty optional, never a partly filled one, so a
// caller cannot go on from half of what a run knew.
TEST(JournalTest, ReadsBackWhatItWroteAndRefusesWhatItDidNot) {
    Uploader::JournalData journal{"token", "Vezo/2026-01-02 03.04/", {}};
    // One entry of each shape: nothing planned, stored under a key, and an upload in progress. The
    // optional key and upload are thus written both present and absent, and the comparison below
    // covers both.
    journal.files.push_back(entry(std::nullopt, 0, false));
    journal.files.push_back(entry("Vezo/a.bin", NOW, true));
    journal.files.push_back(entry("Vezo/b.bin", NOW, false, uploadStarted(NOW)));
    EXPECT_EQ(Uploader::parseJournal(Uploader::journalText(journal)), journal);
    // A journal of an earlier version, without the whole identity: read as such.
    const auto older = Uploader::parseJournal(
        "{\"run\":\"t\",\"prefix\":\"p\",\"files\":[{\"path\":\"/a\",\"relPath\":\"a\","
        "\"size\":1,\"mtimeNs\":2,\"stored\":false}]}");
    // Stops the test here if the text was refused, because the next line reads through the
    // optional.
    ASSERT_TRUE(older);
    // The size 1 and modification time 2 come from the text. The parts it does not name read as
    // zero with `whole` false, which tells resumeOf not to compare them.
    EXPECT_EQ(older->files[0].stamp, (FileStamp{{0, 0, 1, 2, 0}, false}));

    // Each text breaks one rule: it must hold an object, that object must have a file list, an
    // entry needs more than its path, a stored file needs a key, and an upload needs one ETag slot
    // per address. The last text has one address and no slot.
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

// The journal text is a base followed by one line per later change, and reading replays those
// lines in order. A crash while appending can spoil the last line alone, so damage there loses
// that one change, while damage elsewhere makes the whole text unreadable.
TEST(JournalTest, ADamagedLastLineCostsOnlyItself) {
    Uploader::JournalData journal{"token", "Vezo/", {}};
    journal.files.push_back(entry(std::nullopt, 0, false));
    journal.files.push_back(entry("Vezo/b.bin", NOW, false, uploadStarted(NOW)));
    using Kind = Uploader::JournalChange::Kind;
    // The second argument is the index of the file in the journal, so the order of the files must
    // stay the same between the base text and its change lines.
    Uploader::JournalChange signedKey(Kind::Signed, 0);
    signedKey.key = "Vezo/a.bin";
    signedKey.signedAt = NOW;
    // This change appears in none of the texts below; it is applied directly at the end of the
    // test.
    Uploader::JournalChange part(Kind::Part, 1);
    part.etag = "e1";
    Uploader::JournalChange stored(Kind::Stored, 1);
    stored.key = "Vezo/b.bin";
    const std::string whole = Uploader::journalText(journal);
    const std::string signedLine = Uploader::changeLine(signedKey);
    const std::string storedLine = Uploader::changeLine(stored);
    // The expected states are built with applyChange on copies, so the table demands that reading
    // the lines gives the same result as applying the changes in memory. `journal` itself stays as
    // it was written.
    JournalData afterSigned = journal;
    ASSERT_TRUE(Uploader::applyChange(afterSigned.files[0], signedKey));
    JournalData afterStored = afterSigned;
    ASSERT_TRUE(Uploader::applyChange(afterStored.files[1], stored));
    // A stored file has no use for its upload's addresses and ETags, so the change drops them.
    EXPECT_FALSE(afterStored.files[1].upload);

    struct Case {
        const char* what;
        std::string text;
        std::optional<JournalData> read;
    };
    // A change counts once its line end is there: without the last character of storedLine the
    // text may look complete, yet the file is read as signed only. The same 20 characters followed
    // by another line refuse the journal. Entries of the base are change lines too, so cutting at
    // the last {"change" removes one file, and the result is refused rather than taken for a
    // shorter journal.
    const Case cases[] = {
        {"whole", whole + signedLine + storedLine, afterStored},
        {"cut in the last line", whole + signedLine + storedLine.substr(0, 20), afterSigned},
        {"the last line without its end",
         whole + signedLine + storedLine.substr(0, storedLine.size() - 1), afterSigned},
        {"a damaged line before another", whole + storedLine.substr(0, 20) + "\n" + signedLine,
         std::nullopt},
        {"a change to a file it does not have",
         whole + Uploader::changeLine(Uploader::JournalChange(Kind::Stored, 2)), std::nullopt},
        {"a part of an upload it does not have",
         whole + Uploader::changeLine(Uploader::JournalChange(Kind::Part, 0)), std::nullopt},
        {"an entry missing", whole.substr(0, whole.rfind("{\"change\"")), std::nullopt},
        {"the header cut", whole.substr(0, 20), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Uploader::parseJournal(c.text), c.read) << c.what;
    // File 1 still has its upload here, since the stored change was applied to a copy, so the part
    // can be noted. File 0 has none, and applyChange returns false instead of making one up.
    EXPECT_TRUE(Uploader::applyChange(journal.files[1], part));
    EXPECT_FALSE(Uploader::applyChange(journal.files[0], Uploader::JournalChange(Kind::Part, 0)));
}

// freshJournal describes files with no history, and continued() carries an earlier journal over to
// the items of a new run. An entry is carried over only if both its path and its relPath match an
// item.
TEST(JournalTest, AnEarlierRunOfTheSamePathsGoesOnForTheFilesItStillHas) {
    TempDir dir;
    const auto a = dir.path() / "a.txt";
    std::ofstream(a) << "a";
    const std::vector<Item> items = {{a, "a.txt"}, {dir.path() / "b.txt", "b.txt"}};
    const auto fresh = Uploader::freshJournal(items, "Vezo/", "token");
    EXPECT_EQ(fresh.files[0].stamp, Uploader::stampOf(a));
    // b.txt was never created. A file that cannot be read gets the size -1, which no real file
    // has, so its stamp cannot match one taken once the file exists.
    EXPECT_EQ(fresh.files[1].stamp.file.size, -1);

    JournalData earlier{"token", "Vezo/x/", {}};
    earlier.files.push_back(entry("Vezo/x/a.bin", NOW, true));     // still there
    earlier.files.push_back(entry("Vezo/x/gone.bin", NOW, true));  // no longer dropped
    earlier.files.back().path = "/nowhere/gone.bin";
    earlier.files.push_back(entry("Vezo/x/c.bin", NOW, false));  // renamed since
    earlier.files.back().relPath = "old/c.bin";
    // a2 matches the first entry in both names. c has the path of the third entry but another
    // relPath, and the key was made for the old name, so it must be planned anew.
    const Item a2{"/nowhere/a.bin", "a.bin"};
    const Item c{"/nowhere/a.bin", "c.bin"};
    const Item added{"/nowhere/new.bin", "new.bin"};

    // The result follows the order and number of the new items, not those of the earlier journal:
    // the added file comes first, the entry of the vanished file is left out, and the run token
    // and prefix are kept so that carried keys still belong to them.
    const JournalData journal = Uploader::continued(earlier, {added, a2, c});
    EXPECT_EQ(journal.run, "token");
    EXPECT_EQ(journal.prefix, "Vezo/x/");
    ASSERT_EQ(journal.files.size(), 3u);
    EXPECT_EQ(journal.files[0], Uploader::unplanned(added.file(), added.relPath()));
    EXPECT_EQ(journal.files[1], earlier.files[0]);
    EXPECT_EQ(journal.files[2], Uploader::unplanned(c.file(), c.relPath()));

    // Two entries naming one key cannot both be right; the same file twice is planned once.
    earlier.files[1] = earlier.files[0];
    // Both entries now hold the key of a.bin under different relPaths. There is no telling which
    // file the key stands for, so both are planned anew.
    earlier.files[1].relPath = "b.bin";
    const Item b{"/nowhere/a.bin", "b.bin"};
    const JournalData twice = Uploader::continued(earlier, {a2, b, a2});
    EXPECT_EQ(twice.files[0], Uploader::unplanned(a2.file(), a2.relPath()));
    EXPECT_EQ(twice.files[1], Uploader::unplanned(b.file(), b.relPath()));
    // With a key of its own for b.bin the conflict is gone, and the first a2 gets its entry back.
    // The second a2 is the same file again and finds the entry used up, so one key is not handed
    // to two items.
    earlier.files[1].key = "Vezo/x/b.bin";
    const JournalData once = Uploader::continued(earlier, {a2, a2});
    EXPECT_EQ(once.files[0], earlier.files[0]);
    EXPECT_EQ(once.files[1], Uploader::unplanned(a2.file(), a2.relPath()));
}

// The name is worked out from the list of dropped paths, which is how a later run of the same
// paths finds the journal of the one before.
TEST(JournalTest, IsNamedByThePathsDropped) {
    const std::vector<std::filesystem::path> paths = {"/a", "/b"};
    EXPECT_EQ(Uploader::journalName(paths), Uploader::journalName({"/a", "/b"}));
    EXPECT_TRUE(Uploader::isJournalName(Uploader::journalName(paths)));
    EXPECT_FALSE(
        Uploader::isJournalName(Uploader::damagedJournalName(Uploader::journalName(paths))));
    // A journal name is "upload-", 16 hexadecimal digits and ".json", with nothing after it. The
    // rows have an added ending, 4 digits instead of 16, an X among the digits, and the ending of
    // the lock.
    for (const char* other : {"upload-0123456789abcdef.json.tmp", "upload-0123.json",
                              "upload-0123456789abcdeX.json", "upload-0123456789abcdef.lock"}) {
        EXPECT_FALSE(Uploader::isJournalName(other)) << other;
    }
    // The order of the paths counts, and so does where one path ends and the next begins: /ab with
    // /c is not /a with /bc.
    EXPECT_NE(Uploader::journalName(paths), Uploader::journalName({"/b", "/a"}));
    EXPECT_NE(Uploader::journalName({"/ab", "/c"}), Uploader::journalName({"/a", "/bc"}));
}

TEST(RunJournalTest, KeysAndUploadsAreOnDiskAtOnceAndStoredFilesOnceItEnds) {
    TempDir dir;
    const auto file = dir.path() / "run.json";
    const std::vector<Item> items = {
        {dir.path() / "a", "a"}, {dir.path() / "b", "b"}, {dir.path() / "c", "c"}};
    JournalData expected = Uploader::freshJournal(items, "Vezo/", "token");
    // Reads the file anew at every call, as a later run would. A file that cannot be loaded turns
    // into an empty journal, which shows up as a plain mismatch.
    const auto onDisk = [&] { return Uploader::RunJournal::load(file).value_or(JournalData{}); };
    const RecordingClock clock(NOW);
    {
        // The inner scope matters: leaving it destroys the journal, and that is what writes the
        // marks still waiting.
        Uploader::RunJournal journal(file, expected, clock);
        EXPECT_EQ(onDisk(), expected);

        // Keys and upload ids are what a later run cannot work out again, so these calls must have
        // written them by the time they return. The journal is still open when the file is
        // compared below.
        journal.planned({{0, "Vezo/a"}, {1, "Vezo/b"}});
        journal.uploadStarted(2, "Vezo/c", STAMP.file, uploadStarted(NOW));
        for (std::size_t i : {0, 1}) {
            expected.files[i].key = "Vezo/" + std::string(items[i].relPath());
            expected.files[i].signedAt = NOW;
        }
        expected.files[2].key = "Vezo/c";
        expected.files[2].signedAt = NOW;
        expected.files[2].upload = uploadStarted(NOW);
        expected.files[2].stamp = STAMP;  // its parts are read from the file as it is now
        EXPECT_EQ(onDisk(), expected);

        // Marks that only save work wait for the next write: the clock stands still.
        journal.partStored(2, 1, "e2");
        expected.files[2].upload->etags[1] = "e2";
        journal.stored(0, "Vezo/a");
        journal.stored(1, "Vezo/b");
        // The part's ETag is already in the file, while the two stored marks are not. They appear
        // in the comparison after the scope, which sets them in `expected` first.
        EXPECT_EQ(onDisk(), expected);
    }
    expected.files[0].stored = expected.files[1].stored = true;
    EXPECT_EQ(onDisk(), expected);
}

TEST(RunJournalTest, ALogOfManyChangesIsWrittenWholeAgainAndReadsTheSame) {
    TempDir dir;
    const auto file = dir.path() / "run.json";
    const RecordingClock clock(NOW);
    Uploader::RunJournal journal(
        file, Uploader::freshJournal({{dir.path() / "a", "a"}}, "Vezo/", "token"), clock);
    // 600 changes with keys of over 4096 bytes add up to more than 2.4 MB, while the file may not
    // exceed COMPACT_BYTES by more than 8192 bytes. That slack leaves room for a line of about 4
    // KB appended near the limit.
    const std::string key(4096, 'k');
    for (int i = 0; i < 600; ++i) {
        journal.planned({{0, key + std::to_string(i)}});
        EXPECT_LE(std::filesystem::file_size(file), Uploader::RunJournal::COMPACT_BYTES + 8192);
    }
    // Rewriting must lose nothing: the file, whatever mix of base and change lines it holds by
    // now, reads as the state in memory, with the key of the last change.
    EXPECT_EQ(Uploader::RunJournal::load(file), journal.data());
    EXPECT_EQ(journal.entry(0).key, key + "599");
}

TEST(RunJournalTest, OneRunOfTheSameFilesKeepsTheJournalAtATime) {
    TempDir dir;
    // Both variables must be set before the first openJournal, which otherwise would use the
    // folders of whoever runs the tests.
    const ScopedEnv state("XDG_STATE_HOME", (dir.path() / "state").string());
    const ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    const RecordingClock clock(NOW);
    const auto file = dir.path() / "a.txt";
    std::ofstream(file) << "a";
    const std::vector<Item> items = {{file, "a.txt"}};
    const std::vector<std::filesystem::path> dropped = {file};

    // `first` stays alive through the test, and with it the lock that makes the second opening
    // busy, even within one process.
    Uploader::OpenedJournal first = Uploader::openJournal(dropped, items, "Vezo/", true, clock);
    EXPECT_TRUE(first.journal->kept());
    EXPECT_FALSE(first.busy);
    EXPECT_FALSE(first.journal->run().empty());

    const Uploader::OpenedJournal second =
        Uploader::openJournal(dropped, items, "Vezo/", true, clock);
    EXPECT_FALSE(second.journal->kept());
    EXPECT_TRUE(second.busy);
    // Never handed the keys of the run that keeps the journal.
    EXPECT_NE(second.journal->run(), first.journal->run());
    // A run turned away as busy does not take keys by name, since those names may belong to the
    // run in progress. A journal that is kept, or one that lacks just its lock, does.
    EXPECT_FALSE(second.journal->byName());
    // Other files are another journal.
    EXPECT_TRUE(Uploader::openJournal({dir.path()}, items, "Vezo/", true, clock).journal->kept());

    const auto folder = dir.path() / "state" / "nubela-vezo";
    // The journal of the other paths was a temporary and is already destroyed, but it was not
    // removed, so its file still counts beside the first.
    EXPECT_EQ(Uploader::unfinishedJournals().size(), 2u);
    first.journal->remove();
    EXPECT_FALSE(std::filesystem::exists(folder / Uploader::journalName(dropped)));
    EXPECT_FALSE(std::filesystem::exists(
        (folder / Uploader::journalName(dropped)).replace_extension(".lock")));

    // remove() gave up the lock as well as the files, so the paths can be opened again although
    // `first` still exists. With no file left there is nothing to resume.
    const Uploader::OpenedJournal third =
        Uploader::openJournal(dropped, items, "Vezo/", true, clock);
    EXPECT_TRUE(third.journal->kept());
    EXPECT_FALSE(third.resumed);
}

// The place of the journal of a run of the file "a", in folders of the test's own.
class JournalPlaceTest : public testing::Test {
  protected:
    // Declared first because the members below build their paths from it. They are destroyed in
    // reverse order, so the environment is restored before the folder goes.
    TempDir dir;
    const ScopedEnv state{"XDG_STATE_HOME", (dir.path() / "state").string()};
    const ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    const RecordingClock clock{NOW};
    const std::vector<std::filesystem::path> dropped = {dir.path() / "a"};
    const std::vector<Item> items = {{dir.path() / "a", "a"}};
    const std::filesystem::path folder = dir.path() / "state" / "nubela-vezo";
    const std::filesystem::path file = folder / Uploader::journalName(dropped);
};

TEST_F(JournalPlaceTest, ADamagedJournalIsKeptAsideAndAFailedWriteIsSaidOnce) {
    std::filesystem::create_directories(folder);
    std::ofstream(file) << "{\"run\": \"tok";

    std::vector<std::string> failures;
    const Uploader::OpenedJournal opened =
        Uploader::openJournal(dropped, items, "Vezo/", true, clock,
                              [&](const std::string& reason) { failures.push_back(reason); });
    // The unreadable file is moved to a name of its own, so its text survives byte for byte and
    // the new journal can take the usual place. Setting it aside is not reported as a failed
    // write.
    EXPECT_EQ(opened.damaged, folder / Uploader::damagedJournalName(file.filename().string()));
    std::ifstream kept(folder / Uploader::damagedJournalName(file.filename().string()));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\"run\": \"tok");
    EXPECT_FALSE(opened.resumed);
    EXPECT_TRUE(opened.journal->resumable());
    EXPECT_TRUE(failures.empty());

    // A folder in the journal's place: no write can succeed.
    std::filesystem::remove(file);
    // The folder has something in it, so it can neither be replaced by a file nor removed as an
    // empty folder.
    std::filesystem::create_directories(file / "in the way");
    opened.journal->planned({{0, "Vezo/a"}});
    // A second change after the failed one. The callback is not called again, so a long run does
    // not repeat one message per file, and resumable() turns false.
    opened.journal->restart(0);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_FALSE(opened.journal->resumable());
}

TEST_F(JournalPlaceTest, AJournalWhoseLockCannotBeMadeIsNotUsed) {
    // A folder stands where the lock file belongs, so opening it fails with the system's "Is a
    // directory", which the test looks for in the reason.
    std::filesystem::create_directories(std::filesystem::path(file).replace_extension(".lock") /
                                        "in the way");

    const Uploader::OpenedJournal opened =
        Uploader::openJournal(dropped, items, "Vezo/", true, clock);
    ASSERT_TRUE(opened.unlocked);
    EXPECT_NE(opened.unlocked->find("Is a directory"), std::string::npos) << *opened.unlocked;
    EXPECT_FALSE(opened.journal->kept());
    EXPECT_FALSE(std::filesystem::exists(file));
    // The paths' token all the same: the drive hands back the keys an earlier run of them held.
    platform::PreferenceStore preferences;
    // The token is worked out from the paths and a mark in the preferences, so it needs neither
    // lock nor journal file.
    EXPECT_EQ(opened.journal->run(), Uploader::setToken(dropped, preferences));
    EXPECT_TRUE(opened.journal->byName());
}

TEST(RunJournalTest, EveryRunOfTheSamePathsFromOneInstallationHasOneToken) {
    TempDir dir;
    const ScopedEnv state("XDG_STATE_HOME", (dir.path() / "state").string());
    const RecordingClock clock(NOW);
    const std::vector<std::filesystem::path> dropped = {dir.path() / "a"};
    const std::vector<Item> items = {{dir.path() / "a", "a"}};
    // Opens, notes the token and removes the journal, so that the next call can neither be busy
    // nor read the token back from the file. Equal tokens must then have been worked out anew.
    const auto open = [&](const std::vector<std::filesystem::path>& paths) {
        Uploader::OpenedJournal opened = Uploader::openJournal(paths, items, "Vezo/", true, clock);
        EXPECT_TRUE(opened.journal->kept());
        // The journal of an earlier run may be lost: keys held for the token go by name.
        EXPECT_TRUE(opened.journal->byName());
        const std::string token = opened.journal->run();
        opened.journal->remove();
        return token;
    };
    std::string first;
    {
        const ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
        first = open(dropped);
        EXPECT_EQ(open(dropped), first);
        EXPECT_NE(open({dir.path() / "b"}), first);
        EXPECT_LE(first.size(), 64u);
    }
    // Another installation: another token for the same paths.
    const ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "elsewhere").string());
    EXPECT_NE(open(dropped), first);
    // Where no mark can be kept, every run has a token of its own.
    const auto mark = dir.path() / "elsewhere" / "nubela-vezo" / "run-mark";
    // Replaces the mark with a folder that is not empty, so it can be neither read nor written.
    std::filesystem::remove(mark);
    std::filesystem::create_directories(mark / "in the way");
    const std::string unkept = open(dropped);
    EXPECT_NE(open(dropped), unkept);
}

TEST(RunJournalTest, WithoutResumingNothingIsWrittenAndTheRunHasAToken) {
    TempDir dir;
    const ScopedEnv state("XDG_STATE_HOME", (dir.path() / "state").string());
    const ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    const RecordingClock clock(NOW);
    const std::vector<Item> items = {{dir.path() / "a", "a"}};
    const std::vector<std::filesystem::path> dropped = {dir.path() / "a"};
    {
        // The false argument turns resuming off. The journal then works in memory alone: it takes
        // the same calls, but leaves no file.
        const Uploader::OpenedJournal opened =
            Uploader::openJournal(dropped, items, "Vezo/", false, clock);
        Uploader::RunJournal& journal = *opened.journal;
        EXPECT_FALSE(journal.kept());
        // The drive hands a file signed again within the run its key again.
        EXPECT_FALSE(journal.run().empty());
        journal.planned({{0, "Vezo/a"}});
        journal.stored(0, "Vezo/a");
        // The multipart upload is told that nothing is kept but still gets the run's token, which
        // a repeated request to the drive relies on.
        const MultipartJournal multipart = journal.multipart(0, Resume::Continue);
        EXPECT_FALSE(multipart.kept);
        EXPECT_EQ(multipart.run, journal.run());
    }
    // Checked after the journal is destroyed, because its end is a moment at which waiting marks
    // would be written.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state"));
}

}  // namespace
