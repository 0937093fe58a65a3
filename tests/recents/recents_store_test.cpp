/*
 * Checks the list of recent links from its JSON text up to the stored value that several programs
 * can change. The first tests take the plain functions that decode, encode and join lists; the
 * later ones run load, save, store and renew on a PreferenceStore in a temporary folder. A change
 * reads the stored list, puts the new records in front and writes the result back. A damaged value
 * is first copied to RECENTS_DAMAGED_KEY, and a value that cannot be read from disk makes the
 * change throw and stays where it is. The last tests cover which links count as expired.
 */
#include "recents/recents_store.h"

#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// numbered(2, "a") gives a0 and a1 with the times 0.5 and 1.5. Halves are exact in a double, so
// lists can be compared with == after a trip through JSON.
std::vector<Recent> numbered(int count, const std::string& tag) {
    std::vector<Recent> list;
    for (int i = 0; i < count; ++i) {
        list.push_back(
            {tag + std::to_string(i), "https://d/s/" + tag + std::to_string(i), i + 0.5});
    }
    return list;
}

TEST(DecodeRecents, AcceptsAnyValidTextOfTheShape) {
    const Recent r{"Vezo/a b.txt", "https://d/s/1", 725760000};
    const struct {
        const char* text;
        std::vector<Recent> expected;
    } cases[] = {
        {"[]", {}},
        {" \n[ {\t\"name\" : \"Vezo/a b.txt\" ,\r\n \"url\":\"https://d/s/1\", \"when\": 725760000 "
         "} ]\n",
         {r}},
        {R"([{"when":725760000,"url":"https://d/s/1","name":"Vezo/a b.txt"}])", {r}},
        {R"([{"name":"Vezo\/a b.txt","url":"https:\/\/d\/s\/1","when":725760000}])", {r}},
        {R"([{"name":"\u00e9\"\\","url":"u","when":1}])", {{"\xc3\xa9\"\\", "u", 1}}},
        {R"([{"name":"n","url":"u","when":725760000.25}])", {{"n", "u", 725760000.25}}},
        {R"([{"name":"n","url":"u","when":7.2576E8}])", {{"n", "u", 725760000}}},
        {R"([{"name":"n","url":"u","when":-1.5e-3}])", {{"n", "u", -0.0015}}},
        {R"([{"name":"n","url":"u","when":1,"size":5,"extra":{"x":[null]}}])", {{"n", "u", 1}}},
        {R"([{"name":"a","url":"1","when":1},{"name":"b","url":"2","when":2}])",
         {{"a", "1", 1}, {"b", "2", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeRecents(c.text), c.expected);
    }
}

TEST(DecodeRecents, PassesOverDamagedRecordsAndKeepsTheOthers) {
    const char* good = R"({"name":"n","url":"u","when":1})";
    const Recent kept{"n", "u", 1};
    // Text that is no list at all: nothing can be read.
    for (const std::string& text :
         {std::string(""), std::string("not json"), std::string("{}"), std::string(good),
          std::string("null"), std::string("[") + good, std::string("[") + good + "] trailing",
          std::string("[{\"name\":\"\xff\",\"url\":\"u\",\"when\":1}]")}) {
        SCOPED_TRACE(text);
        // Unreadable means that the text as a whole is not a JSON list, which is different from a
        // list with bad records in it. One bad UTF-8 byte in a name is enough, as the text then
        // does not parse.
        const DecodedRecents decoded = decodeRecentsChecked(text);
        EXPECT_TRUE(decoded.unreadable);
        EXPECT_TRUE(decoded.list.empty());
    }
    // A list with one record of another shape beside a good one: the good one stays.
    for (const char* bad :
         {"1", "[]", R"({"url":"u","when":1})", R"({"name":"n","when":1})",
          R"({"name":"n","url":"u"})", R"({"name":null,"url":"u","when":1})",
          R"({"name":"n","url":"u","when":null})", R"({"name":"n","url":"u","when":"yesterday"})",
          R"({"name":1,"url":"u","when":1})", R"({"name":"n","url":["u"],"when":1})",
          R"({"name":"n","url":"u","when":true})", R"({"name":"n","url":"u","when":1e400})",
          R"({"name":"n","url":"u","when":-1e999})",
          R"({"name":"n","url":"u","when":12345678901234567890e300})",
          R"({"name":"1e999","url":"u\"1e999","when":0.1e310})"}) {
        // A number too large for a double must cost its own record, not the whole list:
        // 12345678901234567890e300 is about 1.2e319, above the largest double of about 1.8e308. In
        // the last case "when" is the bad member; the 1e999 inside the strings, one of them behind
        // an escaped quote, is plain text.
        SCOPED_TRACE(bad);
        const DecodedRecents decoded =
            decodeRecentsChecked(std::string("[") + bad + "," + good + "]");
        EXPECT_FALSE(decoded.unreadable);
        EXPECT_EQ(decoded.passedOver, 1u);
        EXPECT_EQ(decoded.list, std::vector<Recent>{kept});
        // The bad record also comes last here, so the result does not depend on its place.
        EXPECT_EQ(decodeRecents(std::string("[") + good + "," + bad + "]"),
                  std::vector<Recent>{kept});
    }
}

TEST(DecodeRecents, ReadsNumbersTooSmallForADoubleAsZero) {
    // 1e-999 lies far below the smallest double, about 4.9e-324. The second text may well give
    // -0.0, which compares equal to 0.
    for (const char* when : {"1e-999", "-0.0000e-400", "0.00000000001e-330"}) {
        SCOPED_TRACE(when);
        EXPECT_EQ(decodeRecents(std::string(R"([{"name":"n","url":"u","when":)") + when + "}]"),
                  (std::vector<Recent>{{"n", "u", 0}}));
    }
}

TEST(EncodeRecents, WritesCompactJsonInMemberOrder) {
    EXPECT_EQ(encodeRecents({}), "[]");
    // Times are written as doubles, so a whole number gets a ".0".
    EXPECT_EQ(encodeRecents({{"Vezo/a \"b\".txt", "https://d/s/1?x=1&y=2", 725760000.25},
                             {"n", "u", 725760000}}),
              R"([{"name":"Vezo/a \"b\".txt","url":"https://d/s/1?x=1&y=2","when":725760000.25},)"
              R"({"name":"n","url":"u","when":725760000.0}])");
    // A stored fraction survives a load and a save.
    const char* stored = R"([{"url":"u","name":"n","when":725760000.25,"extra":1}])";
    // The member "extra" is read past and therefore gone after a save.
    EXPECT_EQ(encodeRecents(decodeRecents(stored)),
              R"([{"name":"n","url":"u","when":725760000.25}])");
}

TEST(EncodeRecents, RoundTripsEveryRecordExactly) {
    // These times need all their digits: 0.1 has no exact binary form, and 1.7976931348623157e308
    // is the largest finite double.
    const std::vector<Recent> list = {
        {"Vezo/2024-01-01 00.00/ünïcödé ✓.txt", "https://d/s/é?a=1", 725760000.25},
        {"tab\tnew\nline\\", "u", 0.1},
        {"", "", 1e-7},
        {"big", "u", 1.7976931348623157e308},
        {"neg", "u", -978307200.123456789},
    };
    EXPECT_EQ(decodeRecents(encodeRecents(list)), list);
}

TEST(EncodeRecents, RefusesRecordsJsonCannotHold) {
    // JSON has no number for these. A null in their place would be passed over at the next load
    // and the record lost, so encoding throws instead.
    for (double when : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(encodeRecents({{"n", "u", when}}), std::invalid_argument);
    }
    // Written out, this one name would make the whole list unreadable, as the decoding test above
    // shows.
    EXPECT_THROW(encodeRecents({{"bad \xff", "u", 1}}), std::invalid_argument);
}

TEST(AddRecents, PutsTheBatchFirstAndKeepsThirty) {
    // The batch takes up to 30 places and the current list fills what is left, both from their
    // front. So 10 + 25 keeps 10 and 20, 3 + 40 keeps 3 and 27, and a batch of 35 loses its last 5
    // and pushes out the current list. The bound also holds for an empty batch.
    const struct {
        int batch;
        int current;
        int fromBatch;
        int fromCurrent;
    } cases[] = {
        {10, 25, 10, 20}, {35, 5, 30, 0}, {30, 1, 30, 0},
        {3, 40, 3, 27},   {2, 3, 2, 3},   {0, 40, 0, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.batch << " + " << c.current);
        auto batch = numbered(c.batch, "new");
        auto current = numbered(c.current, "old");
        std::vector<Recent> expected(batch.begin(), batch.begin() + c.fromBatch);
        expected.insert(expected.end(), current.begin(), current.begin() + c.fromCurrent);
        EXPECT_EQ(addRecents(batch, current), expected);
    }
}

TEST(RecentsStore, SaveLoadAndClear) {
    TempDir temp;
    platform::PreferenceStore store(temp.path());
    EXPECT_TRUE(loadRecents(store).empty());

    // A list written by another writer loads whole, beyond the add rule's bound.
    const auto forty = numbered(40, "r");
    saveRecents(store, forty);
    EXPECT_EQ(store.data("recents"), encodeRecents(forty));
    EXPECT_EQ(loadRecents(store), forty);

    clearRecents(store);
    EXPECT_EQ(store.data("recents"), std::nullopt);
    EXPECT_TRUE(loadRecents(store).empty());
    clearRecents(store);  // already absent
}

TEST(RecentsStore, ADamagedValueIsKeptAsideWhenAChangeIsWritten) {
    TempDir temp;
    platform::PreferenceStore store(temp.path());
    const std::string damaged = R"([{"name":"n","url":"u","when":1},{"name":"n"}])";
    store.set("recents", damaged);
    EXPECT_EQ(loadRecents(store), (std::vector<Recent>{{"n", "u", 1}}));
    // Loading a damaged value does not repair or move it; that waits for a change.
    EXPECT_EQ(store.data("recents"), damaged);

    // The refused list must throw before anything is replaced.
    EXPECT_THROW(saveRecents(store, {{"n", "u", std::nan("")}}), std::invalid_argument);
    EXPECT_EQ(store.data("recents"), damaged);

    // The record that could be read stays; the value as it was is kept aside.
    const auto batch = numbered(2, "new");
    std::vector<Recent> expected = batch;
    expected.push_back({"n", "u", 1});
    EXPECT_EQ(storeRecents(store, batch), expected);
    EXPECT_EQ(store.data(RECENTS_DAMAGED_KEY), damaged);

    // So is a value that is no list at all, before the new one replaces it.
    store.set("recents", "[{\"name\":\"n\",");
    // Nothing could be read, so the batch alone is the new list. The copy made a moment ago under
    // the same key gives way to this newer one.
    EXPECT_EQ(storeRecents(store, batch), batch);
    EXPECT_EQ(store.data(RECENTS_DAMAGED_KEY), "[{\"name\":\"n\",");
}

}  // namespace

namespace {

TEST(RecentsStore, EveryChangeStartsFromTheStoredList) {
    TempDir temp;
    // Two stores on one folder stand for two programs. The record b0 goes in through the other
    // store, so it can show up in the result below only if storeRecents reads the list again.
    platform::PreferenceStore mine(temp.path());
    platform::PreferenceStore theirs(temp.path());

    EXPECT_EQ(storeRecents(mine, numbered(2, "a")), numbered(2, "a"));
    // Another program adds its records in between: they are kept, behind the new batch.
    storeRecents(theirs, numbered(1, "b"));
    std::vector<Recent> expected = {numbered(1, "c")[0], numbered(1, "b")[0], numbered(2, "a")[0],
                                    numbered(2, "a")[1]};
    EXPECT_EQ(storeRecents(mine, numbered(1, "c")), expected);

    // A renewed link keeps its place and its key; the other records stay as they are.
    expected[2] = {"a0", "https://d/s/fresh", 800000000};
    // The record is looked up by its name, and its link and time are replaced. The returned list
    // is the one that was stored, as the other store's load confirms.
    EXPECT_EQ(renewRecent(mine, "a0", "https://d/s/fresh", 800000000), expected);
    EXPECT_EQ(loadRecents(theirs), expected);
}

TEST(RecentsStore, WritersAtTheSameTimeKeepEveryRecord) {
    TempDir temp;
    // Each writer has its own store and lock file handle, as two programs would.
    auto write = [&temp](const std::string& tag) {
        platform::PreferenceStore store(temp.path());
        // Storing one record at a time gives 15 changes in each thread that can interleave. A
        // change based on an outdated reading would drop a record of the other thread. The 15 + 15
        // records just fit the bound of 30, so a missing one cannot be put down to that bound.
        for (const Recent& recent : numbered(15, tag)) storeRecents(store, {recent});
    };
    std::thread first(write, "x");
    std::thread second(write, "y");
    first.join();
    second.join();

    platform::PreferenceStore store(temp.path());
    auto stored = loadRecents(store);
    ASSERT_EQ(stored.size(), 30u);
    auto expected = numbered(15, "x");
    const auto y = numbered(15, "y");
    expected.insert(expected.end(), y.begin(), y.end());
    // The order depends on how the threads took turns, so it is not compared.
    EXPECT_THAT(stored, ::testing::UnorderedElementsAreArray(expected));
}

TEST(RecentsStore, AListThatCannotBeReadIsNeverReplaced) {
    TempDir temp;
    platform::PreferenceStore store(temp.path());
    // A folder where the list should be stands for any value that cannot be read.
    std::filesystem::create_directories(temp.path() / "recents" / "keep");

    // Loading answers with an empty list instead of an error. A change must not build on that
    // answer, or it would write its batch over a list that is merely out of reach.
    EXPECT_TRUE(loadRecents(store).empty());
    // The error's code is checked as well as its type, which EXPECT_THROW alone could not do.
    try {
        storeRecents(store, numbered(1, "n"));
        ADD_FAILURE() << "stored over a folder";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }
    EXPECT_THROW(renewRecent(store, "n0", "u", 1), std::filesystem::filesystem_error);
    EXPECT_THROW(readStoredRecents(store), std::filesystem::filesystem_error);
    // The inner folder shows that the one in the list's place was neither emptied nor removed.
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "recents" / "keep"));

    if (::geteuid() != 0) {  // the superuser reads any file
        std::filesystem::remove_all(temp.path() / "recents");
        saveRecents(store, numbered(2, "old"));
        std::filesystem::permissions(temp.path() / "recents", std::filesystem::perms::none);
        // Replacing a file by renaming takes rights on its folder, not on the file itself. The
        // failed read has to stop the change, since the file's own permissions might not.
        EXPECT_THROW(storeRecents(store, numbered(1, "n")), std::filesystem::filesystem_error);
        std::filesystem::permissions(temp.path() / "recents", std::filesystem::perms::owner_read);
        EXPECT_EQ(loadRecents(store), numbered(2, "old"));
    }
}

TEST(RecentsStore, ADamagedListIsSaidKeptAsideOnlyOnceItsCopyIsThere) {
    TempDir temp;
    platform::PreferenceStore store(temp.path());
    // A value that is not there gives nullopt, unlike one that cannot be read, which throws.
    EXPECT_EQ(readStoredRecents(store), std::nullopt);
    const std::string damaged = R"([{"name":"n","url":"u","when":1},2])";
    store.set(RECENTS_KEY, damaged);

    // A folder in the copy's way: nothing is changed, nothing said kept.
    std::filesystem::create_directories(temp.path() / RECENTS_DAMAGED_KEY / "inside");
    std::optional<DecodedRecents> keptAside;
    EXPECT_THROW(storeRecents(store, numbered(1, "x"), &keptAside),
                 std::filesystem::filesystem_error);
    // The report must stay empty when the copy fails, or a user could be told of a copy that does
    // not exist.
    EXPECT_EQ(keptAside, std::nullopt);
    EXPECT_EQ(store.data(RECENTS_KEY), damaged);

    std::filesystem::remove_all(temp.path() / RECENTS_DAMAGED_KEY);
    // The same call with the way clear: the copy is made, and the report tells of the one element,
    // the number 2, that was passed over.
    storeRecents(store, numbered(1, "x"), &keptAside);
    ASSERT_TRUE(keptAside);
    EXPECT_EQ(keptAside->passedOver, 1u);
    EXPECT_EQ(store.data(RECENTS_DAMAGED_KEY), damaged);
}

TEST(RecentExpired, CountsTheLinksDaysFromItsMaking) {
    const double day = 86400;
    const struct {
        double age;
        bool expired;
    } cases[] = {
        {0, false}, {7 * day - 1, false}, {7 * day, true}, {30 * day, true}, {-day, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        // The limit itself counts as expired: with 7 days, an age of 604800 seconds is expired and
        // 604799 is not. A record dated after the present has a negative age and is not expired.
        EXPECT_EQ(recentExpired({"n", "u", 725760000}, 725760000 + c.age, 7), c.expired);
    }
}

TEST(RecentExpired, ListsEachExpiredNameOnceInListOrder) {
    const double week = 7 * 86400;
    const std::vector<Recent> list = {{"a", "", 0},    {"fresh", "", week}, {"a", "", 1},
                                      {"gone", "", 0}, {"fresh", "", 0},    {"late", "", 2}};
    // The present is week + 2, so times up to 2 are expired. Index 0 is the first a; index 2 has
    // the same name and is left out. The fresh at index 1 is two seconds old, and as it was not
    // listed, the expired one at index 4 still is. The record late is exactly a week old and
    // counts.
    EXPECT_EQ(expiredRecords(list, week + 2, 7), (std::vector<std::size_t>{0, 3, 4, 5}));
}

}  // namespace
