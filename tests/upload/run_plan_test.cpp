// What a run decides before it signs or sends anything, as tables.
#include "upload/run_plan.h"

#include <gtest/gtest.h>

namespace {

using Uploader::FileFacts;
using Uploader::Resume;
using Indexes = std::vector<std::size_t>;

// planRun sorts the files, by index, into three groups. Stored files are taken out first whatever
// their size, then a continued upload or a size of at least 100 goes multipart, and the rest is
// cut into batches for signing.
TEST(PlanRun, SplitsFilesByWhatTheJournalSaysAndBySizeInBatches) {
    const struct {
        const char* what;
        std::vector<FileFacts> files;
        std::size_t batchMax;
        Indexes stored;
        Indexes multipart;
        std::vector<Indexes> batches;
    } cases[] = {
        {"nothing", {}, 2, {}, {}, {}},
        {"at the threshold and one byte below",
         {{"a", 100, Resume::Afresh}, {"b", 99, Resume::Afresh}},
         2,
         {},
         {0},
         {{1}}},
        {"an unreadable file counts as empty", {{"a", 0, Resume::Afresh}}, 2, {}, {}, {{0}}},
        {"stored files only get their links, whatever their size",
         {{"a", 500, Resume::Stored}, {"b", 5, Resume::Stored}, {"c", 5, Resume::Check}},
         2,
         {0, 1},
         {},
         {{2}}},
        {"a continued upload stays multipart",
         {{"a", 5, Resume::Afresh}, {"b", 300, Resume::Continue}},
         2,
         {},
         {1},
         {{0}}},
        {"batches of at most batchMax in item order",
         {{"a", 1, Resume::Afresh},
          {"b", 200, Resume::Afresh},
          {"c", 1, Resume::Afresh},
          {"d", 1, Resume::Check},
          {"e", 1, Resume::Afresh},
          {"f", 1, Resume::Stored},
          {"g", 1, Resume::Afresh}},
         2,
         {5},
         {1},
         {{0, 2}, {3, 4}, {6}}},
    };
    // In the last row b goes multipart and f is stored, so neither takes a place in a batch: a, c,
    // d, e and g remain, as indexes 0, 2, 3, 4 and 6, and batches of 2 give {0, 2}, {3, 4} and
    // {6}.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Uploader::RunPlan plan = Uploader::planRun(c.files, 100, c.batchMax);
        EXPECT_EQ(plan.stored, c.stored);
        EXPECT_EQ(plan.multipart, c.multipart);
        EXPECT_EQ(plan.batches, c.batches);
    }
}

TEST(PlanRun, ANameTwoFilesShareIsNeverTakenByName) {
    // "é" composed (U+00E9) and decomposed ("e" and U+0301): one Linux folder may hold both, and
    // the drive keys them alike, as NFC.
    const std::string composed = "caf\xc3\xa9.txt";
    // Five bytes for what the other spelling writes in four: a plain e and the accent CC 81
    // instead of C3 A9. Compared as bytes the two names would look different.
    const std::string decomposed = "cafe\xcc\x81.txt";
    // The whole relPath counts, so a.txt does not clash with x/a.txt. Every file of a shared name
    // loses byName, the first included, because a key found by name could belong to either. Bytes
    // that are not UTF-8 are compared as they are: FF and FE stay two names.
    const struct {
        const char* what;
        std::vector<FileFacts> files;
        std::vector<bool> byName;
    } cases[] = {
        {"the same name from two folders, whatever their sizes",
         {{"x/a.txt", 1, Resume::Afresh},
          {"a.txt", 1, Resume::Afresh},
          {"x/a.txt", 300, Resume::Afresh},
          {"b.txt", 1, Resume::Check}},
         {false, true, false, true}},
        {"one name written composed and decomposed",
         {{composed, 1, Resume::Afresh},
          {"other.txt", 1, Resume::Afresh},
          {decomposed, 300, Resume::Afresh}},
         {false, true, false}},
        {"decomposed alone", {{decomposed, 1, Resume::Check}}, {true}},
        {"not UTF-8: by its bytes",
         {{"\xff.txt", 1, Resume::Afresh}, {"\xfe.txt", 1, Resume::Afresh}},
         {true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Uploader::planRun(c.files, 100, 10).byName, c.byName);
    }
}

TEST(PlanRun, AsksTheDriveOnlyAboutFilesThatMayHaveArrived) {
    // Stored is already settled and Afresh has nothing to look for, so indexes 1 and 3 are left.
    EXPECT_EQ(
        Uploader::filesToAsk({Resume::Afresh, Resume::Check, Resume::Stored, Resume::Continue}),
        (Indexes{1, 3}));
    // The answer can only turn Check or Continue into Stored. Afresh stays even if the drive holds
    // the key, since the object there would not be this file's present content.
    const struct {
        Resume before;
        bool onDrive;
        Resume after;
    } cases[] = {
        {Resume::Check, true, Resume::Stored},    {Resume::Check, false, Resume::Check},
        {Resume::Continue, true, Resume::Stored}, {Resume::Continue, false, Resume::Continue},
        {Resume::Afresh, true, Resume::Afresh},   {Resume::Stored, false, Resume::Stored},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Uploader::afterCheck(c.before, c.onDrive), c.after)
            << static_cast<int>(c.before) << " " << c.onDrive;
    }
}

// "First" means first in the list, not in the alphabet: b.txt comes before a.txt. The total is
// that of all files in the run, and no failures give no text at all.
TEST(FailureSummary, CountsTheFailuresAndNamesTheFirstRecorded) {
    EXPECT_EQ(Uploader::failureSummary({}, 5), std::nullopt);
    EXPECT_EQ(Uploader::failureSummary({"b.txt: HTTP 500", "a.txt: gone"}, 5),
              "2 of 5 failed. First: b.txt: HTTP 500");
    EXPECT_EQ(Uploader::failureSummary({"a.txt: gone"}, 1), "1 of 1 failed. First: a.txt: gone");
}

}  // namespace
