// The drive's decisions, each checked as a table without a server.
#include "drive/app/drive_server.h"
#include "drive/app/options.h"
#include "drive/auth/device_marks.h"
#include "drive/auth/sessions.h"
#include "drive/auth/signing.h"
#include "drive/auth/throttle.h"
#include "drive/auth/token_mac.h"
#include "drive/common/drive_error.h"
#include "drive/common/limits.h"
#include "drive/http/compression.h"
#include "drive/http/request_log.h"
#include "drive/http/router.h"
#include "drive/local/body_check.h"
#include "drive/local/local_storage.h"
#include "drive/store/held_keys.h"
#include "drive/store/key_hold.h"
#include "drive/store/key_room.h"
#include "drive/store/keys.h"
#include "drive/store/link.h"
#include "drive/store/media_type.h"
#include "drive/store/part_list.h"
#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/hex.h"
#include "platform/md5.h"
#include "tests/support/recording_clock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace drive {
namespace {

// The table pins the exact message and not just a refusal, so it also fixes which rule speaks when
// a name breaks a rule. "Vezo\..\a.txt" has no slash and is thus a single segment, so the
// backslash is what gets reported, not the "..".
TEST(KeyRules, RefusesKeysThatCouldLeaveTheDataFolderOrAreMalformed) {
    struct Case {
        // A std::string and not a char pointer, because one key holds a zero byte and would
        // otherwise end there.
        std::string key;
        const char* problem;  // nullptr: usable
    };
    // Lengths count bytes. The last key is 4 + 4 * 200 + 216 bytes plus 5 slashes, 1025 in total,
    // while its longest segment stays below 255, so the limit on the whole name alone can refuse
    // it. The key with a zero byte gives its length, 8, by hand, as the constructor would stop at
    // the zero. "\xc0\xaf" is an overlong spelling of "/", which a lax decoder would turn into a
    // folder separator. A name with two forbidden characters is reported by its first, U+2066
    // here.
    const Case cases[] = {
        {"Vezo/a.txt", nullptr},
        {"Vezo/2024-05-01 14.03/Photos/trip/b.png", nullptr},
        {"Vezo/été/日本.txt", nullptr},
        {"Vezo/..hidden/...", nullptr},
        {"", "the name is empty"},
        {"/etc/passwd", "the name is absolute"},
        {"Vezo//a.txt", "the name has an empty folder or file name"},
        {"Vezo/", "the name has an empty folder or file name"},
        {"Vezo/../../a.txt", "the name holds \".\" or \"..\""},
        {"Vezo/./a.txt", "the name holds \".\" or \"..\""},
        {"..", "the name holds \".\" or \"..\""},
        {"Vezo\\..\\a.txt", "the name holds a backslash"},
        {std::string("Vezo/a\0b", 8), "the name holds a control character"},
        {"Vezo/a\nb", "the name holds a control character"},
        {"Vezo/a\x7f", "the name holds a control character"},
        {"Vezo/a\u0085b", "the name holds a control character or line break (U+0085)"},
        {"Vezo/a\u2028b", "the name holds a control character or line break (U+2028)"},
        {"Vezo/a\u2029b", "the name holds a control character or line break (U+2029)"},
        {"Vezo/\xff\xfe.txt", "the name is not valid UTF-8"},
        {"Vezo/\xc0\xaf.txt", "the name is not valid UTF-8"},
        {"Vezo/invoice\u202Efdp.exe",
         "the name holds an invisible or text-direction control character (U+202E)"},
        {"Vezo/a\u2066b\u2069.txt",
         "the name holds an invisible or text-direction control character (U+2066)"},
        {"Vezo/\uFEFFa.txt",
         "the name holds an invisible or text-direction control character (U+FEFF)"},
        {"Vezo/a\u200Bb.txt",
         "the name holds an invisible or text-direction control character (U+200B)"},
        {"Vezo/\U0001F468\u200D\U0001F469.png", nullptr},  // joined emoji stay usable
        {"Vezo/" + std::string(255, 'a'), nullptr},
        {"Vezo/" + std::string(256, 'a'), "a folder or file name is longer than 255 bytes"},
        {std::string(4, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" +
             std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(216, 'f'),
         "the name is longer than 1024 bytes"},
    };
    for (const Case& c : cases) {
        // keyProblem returns no value for a usable key and the reason otherwise, so an empty
        // optional is the good outcome.
        auto problem = keyProblem(c.key);
        if (c.problem) {
            // The expected text is wrapped in an optional string so that the comparison is made on
            // characters and not on pointers, and so that a missing problem fails the check too.
            EXPECT_EQ(problem, std::optional<std::string>(c.problem)) << c.key;
        } else {
            EXPECT_EQ(problem, std::nullopt) << c.key;
        }
    }
}

// The number goes before the last dot of the last segment. A dot in a folder name does not count,
// nor does one that starts the file name, so "trip.b/c" and ".profile" get their number at the
// end.
TEST(KeyRules, NumbersTheNameBeforeItsExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"Vezo/a.txt", "Vezo/a (3).txt"},
        {"Vezo/Photos/trip.b/c", "Vezo/Photos/trip.b/c (3)"},
        {"Vezo/.profile", "Vezo/.profile (3)"},
        {"Vezo/archive.tar.gz", "Vezo/archive.tar (3).gz"},
        {"plain", "plain (3)"},
    };
    for (auto [key, numbered] : cases) EXPECT_EQ(numberedKey(key, 3), numbered);
    // A long stem gives way, never inside a character, so the name stays within 255 bytes.
    struct Long {
        std::string key;
        std::string numbered;
    };
    // Spelled as two bytes, so the lengths below can be counted in bytes whatever encoding the
    // source has.
    const std::string e = "\xc3\xa9";
    // The number " (3)" takes 4 bytes and ".txt" another 4, which leaves 255 - 8 = 247 for the
    // stem. In the third case the two-byte character sits at bytes 250 and 251 and goes with the
    // tail. In the last, what follows the dot is too long to be kept as an extension, so the
    // number goes to the very end and 2 + 249 + 4 bytes make 255 again.
    const Long longCases[] = {
        {"V/" + std::string(251, 'a') + ".txt", "V/" + std::string(247, 'a') + " (3).txt"},
        {"V/" + std::string(255, 'a'), "V/" + std::string(251, 'a') + " (3)"},
        {"V/" + std::string(249, 'a') + e + ".txt", "V/" + std::string(247, 'a') + " (3).txt"},
        {"V/a." + std::string(253, 'x'), "V/a." + std::string(249, 'x') + " (3)"},
    };
    for (const Long& c : longCases) {
        std::string numbered = numberedKey(c.key, 3);
        EXPECT_EQ(numbered, c.numbered);
        // A numbered key is handed out like any other, so it has to pass the same rules as the key
        // it came from.
        EXPECT_EQ(keyProblem(numbered), std::nullopt);
    }
    // The cut comes after 80 bytes of the key; the quotes and the ellipsis are added on top of
    // that.
    EXPECT_EQ(quotedKey(std::string(100, 'x')), "\"" + std::string(80, 'x') + "\u2026\"");
    // Never cut inside a character: the 80th byte starts a two-byte "é".
    std::string accented = std::string(79, 'x') + "\xc3\xa9" + std::string(30, 'y');
    // The two-byte character would fill bytes 80 and 81, so the cut moves back to 79 and leaves
    // the character out whole.
    EXPECT_EQ(quotedKey(accented), "\"" + std::string(79, 'x') + "\u2026\"");
}

// Both stores hand out keys by this rule.
TEST(KeyHolds, KeepOffEveryoneButTheSameRunAskingForTheSameNameUntilTheyLapse) {
    // The fields are the time the hold lapses, the run it was made for, the name that run asked
    // for, and the session it is counted against.
    const KeyHold hold{10, "run-1", "Vezo/a.txt", ""};
    struct Case {
        const char* what;
        double now;
        std::string run;
        std::string wanted;
        bool keptOff;
    };
    // The run and the name must both match for a live hold to give way; one of them is not enough.
    // A hold that ends at 10 has already lapsed at 10, so the comparison with the end time is
    // inclusive.
    const Case cases[] = {
        {"a request of no run", 5, "", "Vezo/a.txt", true},
        {"the same run, the same name", 5, "run-1", "Vezo/a.txt", false},
        {"the same run, another name", 5, "run-1", "Vezo/a (2).txt", true},
        {"another run", 5, "run-2", "Vezo/a.txt", true},
        {"lapsed at its time", 10, "", "Vezo/a.txt", false},
        {"lapsed, another run", 11, "run-2", "Vezo/a.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keepsOff(hold, c.now, c.run, c.wanted), c.keptOff) << c.what;
    }
    // Candidate 1 is the bare name and numbering starts at 2, so there is no "a (1).txt".
    EXPECT_EQ(candidateKey("Vezo/a.txt", 1), "Vezo/a.txt");
    EXPECT_EQ(candidateKey("Vezo/a.txt", 2), "Vezo/a (2).txt");
}

// heldBy has to agree with the holds after each way they can change: put, replace, erase, and
// lapse. A count that drifts would refuse a session that has room or let one go past its limit.
TEST(KeyHolds, CountWhatEachSessionHoldsThroughEveryChange) {
    drive::HeldKeys<KeyHold> held;
    held.put("a", {10, "", "a", "s1"});
    held.put("b", {20, "", "b", "s1"});
    held.put("c", {20, "", "c", "s2"});
    held.put("d", {20, "", "d", ""});  // the drive's own: counted for no one
    EXPECT_EQ(held.heldBy("s1"), 2u);
    EXPECT_EQ(held.heldBy("s2"), 1u);

    // A hold put in place of another moves the key to its session.
    held.put("c", {20, "", "c", "s1"});
    EXPECT_EQ(held.heldBy("s1"), 3u);
    EXPECT_EQ(held.heldBy("s2"), 0u);
    held.erase("b");
    // Erasing a key that is not held must leave the counts alone, so "s1" drops from 3 to 2 for
    // "b" and no further.
    held.erase("nothing");
    EXPECT_EQ(held.heldBy("s1"), 2u);

    // Full at 2: a lapsed hold is let go to make room, and only then.
    EXPECT_THROW(held.requireRoom("s1", 1, 2, 5), DriveError);
    // At time 10 the hold on "a" lapses, so 1 + 1 just fits the limit of 2. The call itself drops
    // the lapsed hold, as the next line shows.
    EXPECT_NO_THROW(held.requireRoom("s1", 1, 2, 10));
    EXPECT_FALSE(held.contains("a"));
    EXPECT_EQ(held.heldBy("s1"), 1u);
    try {
        // "s1" now holds "c" alone, and 1 + 2 is again past the limit. No hold lapses at 10 any
        // more, so the call has to refuse.
        held.requireRoom("s1", 2, 2, 10);
        // Reached when nothing was thrown; without this line a missing refusal would pass
        // unnoticed.
        ADD_FAILURE() << "no refusal";
    } catch (const DriveError& error) {
        EXPECT_EQ(error.status, 429);
    }
    // The empty session has no limit, since its holds are counted for no one.
    EXPECT_NO_THROW(held.requireRoom("", 100, 2, 10));

    // The remaining holds end at exactly 20 and are gone at 20. This includes "d", which has no
    // session: being left out of the counts does not keep a hold from lapsing.
    held.eraseLapsed(20);
    EXPECT_EQ(held.heldBy("s1"), 0u);
    EXPECT_FALSE(held.contains("d"));
}

// The one rule both stores hand keys out by; a store answers only whether a key is stored.
TEST(KeyRoom, HandsEachKindOfRequestItsKey) {
    RecordingClock clock(100);
    // The second argument is the most keys one session may hold. The requests below name no
    // session, so it does not come into play here.
    KeyRoom room(clock, 10);
    const std::set<std::string> storedKeys = {"a.txt"};
    // This stands in for a store. It knows "a.txt" and nothing else, so a higher number can be
    // taken just by the room's own holds.
    const KeyRoom::Stored stored = [&](const std::string& key) { return storedKeys.contains(key); };
    struct Case {
        const char* what;
        std::string run;
        std::string name;
        KeyRequest request;
        std::string key;
    };
    // The rows build on one another and must stay in this order, as each call leaves its hold
    // behind in the room. Row 1 makes "r1" hold "a (2).txt" and row 3 "a (3).txt"; row 4 then
    // finds that last key held by another run and moves on to "a (4).txt". Row 7 finds 2, 3 and 4
    // held and takes 5.
    const Case cases[] = {
        {"a stored name gets its first free number", "r1", "a.txt", KeyRequest::byName(),
         "a (2).txt"},
        {"by name, the key held for the same run and name", "r1", "a.txt", KeyRequest::byName(),
         "a (2).txt"},
        {"a new file, never a key held by name", "r1", "a.txt", KeyRequest::newFile(), "a (3).txt"},
        {"another run's held key", "r2", "a.txt", KeyRequest::heldKey("a (3).txt"), "a (4).txt"},
        {"its own held key", "r1", "a.txt", KeyRequest::heldKey("a (3).txt"), "a (3).txt"},
        {"held for another name", "r1", "b.txt", KeyRequest::heldKey("a (2).txt"), "b.txt"},
        {"no run: nothing by name", "", "a.txt", KeyRequest::byName(), "a (5).txt"},
    };
    for (const Case& c : cases) {
        // The call passes the wanted file, how many seconds the hold lasts, the run, the session,
        // the keys already given out in the same request, and the question put to the store.
        const auto taken = room.take({c.name, "text/plain", c.request}, 60, c.run, "", {}, stored);
        EXPECT_EQ(taken.key, c.key) << c.what;
    }
    // Keys of the same request are passed over, and a hold lapses in its time.
    EXPECT_EQ(
        room.take({"b.txt", "", KeyRequest::newFile()}, 60, "", "", {"b (2).txt"}, stored).key,
        "b (3).txt");
    // The clock started at 100 and the holds last 60 seconds, so at 160 they lapse, exactly at
    // their end.
    clock.advance(60);
    room.sweep();
    EXPECT_FALSE(room.find("a (2).txt"));
    // "a.txt" is still stored, but the holds on its numbers are gone, so numbering comes back to 2
    // and does not go on from 5.
    EXPECT_EQ(room.take({"a.txt", "", KeyRequest::newFile()}, 60, "", "", {}, stored).key,
              "a (2).txt");
}

// takeAll gives out either the keys for the whole batch or none. The undo may release just what
// this call took, which is why the batch mixes a new key with one held beforehand.
TEST(KeyRoom, ABatchThatFailsGivesBackTheKeysItTook) {
    RecordingClock clock(100);
    KeyRoom room(clock, 10);
    const KeyRoom::Stored nothing = [](const std::string&) { return false; };
    room.take({"held.txt", "", KeyRequest::newFile()}, 60, "r1", "s1", {}, nothing);
    // The third name holds a control character and is refused after the first two have been dealt
    // with, so there is something to give back by then.
    const std::vector<Storage::WantedPut> batch = {
        {"c.txt", "text/plain", KeyRequest::newFile()},
        {"held.txt", "text/plain", KeyRequest::heldKey("held.txt")},
        {"bad\x01", "text/plain", KeyRequest::newFile()},
    };
    EXPECT_THROW(room.takeAll(batch, 60, "r1", "s1", nothing), DriveError);
    // "c.txt" was taken by the failed batch itself and must be free again for the next request.
    EXPECT_FALSE(room.find("c.txt"));
    // A key held for the run before stays the run's.
    EXPECT_TRUE(room.find("held.txt"));
    // The limit is 10 and "held.txt" counts for one, so 9 more fit exactly. If the count still
    // included "c.txt", this would throw even though the key itself is gone.
    EXPECT_NO_THROW(room.requireRoom("s1", 9));
}

// Numbering each file from 2 again made a run of many files of one name cost quadratic time:
// the store is asked about one key per file, however many came before.
TEST(KeyRoom, NumbersManyFilesOfOneNameWithOneQuestionEach) {
    RecordingClock clock(100);
    KeyRoom room(clock, NUMBERED_NAMES_MAX);
    // Counts how often the room asks the store, which makes the cost of numbering something the
    // test can compare, with no timing involved.
    std::size_t questions = 0;
    const KeyRoom::Stored stored = [&](const std::string&) {
        ++questions;
        return false;
    };
    const std::vector<Storage::WantedPut> batch(NUMBERED_NAMES_MAX / 2,
                                                {"a.txt", "", KeyRequest::newFile()});
    // The first file keeps the bare name, so file number n gets the number n and the last one of
    // this half gets 5000.
    EXPECT_EQ(room.takeAll(batch, 60, "r1", "", stored).back().key, "a (5000).txt");
    // Requests of one file each, as a run signing file by file sends them.
    for (std::size_t i = 0; i < batch.size() - 1; ++i)
        room.take(batch[0], 60, "r1", "", {}, stored);
    EXPECT_EQ(room.take(batch[0], 60, "r1", "", {}, stored).key, "a (10000).txt");
    // One question per file over both halves. Starting again from 2 for each file would ask about
    // 50 million.
    EXPECT_EQ(questions, std::size_t{NUMBERED_NAMES_MAX});
    // The numbers for this name are used up, so the next file is refused and the search does not
    // run on.
    EXPECT_THROW(room.take(batch[0], 60, "r1", "", {}, stored), DriveError);
}

// Handing a run its keys by name looked through every key held for the run and name, once per
// file: a request of n files of one name cost n² steps. Each file now goes on from where the one
// before stopped: the store is asked one question per file, and every file keeps its key.
TEST(KeyRoom, HandsManyFilesOfOneNameTheirKeysAgainInOneRequest) {
    RecordingClock clock(100);
    KeyRoom room(clock, 2 * FILES_PER_REQUEST_MAX);  // a session holds both requests' keys
    std::size_t questions = 0;
    const KeyRoom::Stored stored = [&](const std::string&) {
        ++questions;
        return false;
    };
    const std::vector<Storage::WantedPut> batch(FILES_PER_REQUEST_MAX,
                                                {"a.txt", "", KeyRequest::byName()});
    // Nothing is held yet, so asking by name falls back to fresh keys. Keys given to earlier files
    // of the same batch are passed over, or each file would get "a.txt" again.
    const auto first = room.takeAll(batch, 60, "r1", "s1", stored);
    // A fatal check, as the loop further down indexes both results side by side.
    ASSERT_EQ(first.size(), FILES_PER_REQUEST_MAX);
    EXPECT_EQ(first.back().key, "a (10000).txt");
    EXPECT_EQ(questions, FILES_PER_REQUEST_MAX);

    // The run asks again, as one that lost its journal does: each file gets back its own key.
    questions = 0;
    const auto again = room.takeAll(batch, 60, "r1", "s1", stored);
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(again[i].key, first[i].key) << i;
        // "fresh" tells a key newly taken from one the run held before. No key of the second
        // request may be new.
        EXPECT_FALSE(again[i].fresh);
    }
    // Even a key held already is checked against the store once, and no more than once.
    EXPECT_EQ(questions, FILES_PER_REQUEST_MAX);

    // One held key that went in between is passed over, the others still come back in order.
    room.release("a (2).txt");
    const std::vector<Storage::WantedPut> three(3, {"a.txt", "", KeyRequest::byName()});
    std::vector<std::string> keys;
    for (const auto& taken : room.takeAll(three, 60, "r1", "s1", stored)) keys.push_back(taken.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a.txt", "a (3).txt", "a (4).txt"}));
}

// Both stores complete multipart uploads by this check.
TEST(PartLists, CompleteAnUploadOnlyWithEachPartOnceAndInOrder) {
    struct Case {
        std::vector<std::int64_t> numbers;
        std::int64_t count;
        const char* error;  // nullptr: accepted
    };
    // The rows also fix which check comes first. {2, 1, 3} does not begin with part 1, yet it is
    // refused for its order and not for a missing part, so order is checked over the list before
    // gaps. {1, 1, 2, 3} has one entry too many for 3 parts, but again the order is reported. A
    // part listed twice counts as out of order.
    const Case cases[] = {
        {{1, 2, 3}, 3, nullptr},
        {{1, 2}, 3, "Part 3 is missing"},
        {{1, 3}, 3, "Part 2 is missing"},
        {{2, 1, 3}, 3, "The parts must be listed in order"},
        {{1, 1, 2, 3}, 3, "The parts must be listed in order"},
        {{1, 2, 3, 4}, 3, "The upload has 3 parts"},
        {{}, 3, "Part 1 is missing"},
        // The count not known (an upload begun before a restart): still no gap, no empty list.
        {{1, 2}, 0, nullptr},
        {{1, 3}, 0, "Part 2 is missing"},
        {{}, 0, "Part 1 is missing"},
    };
    for (const Case& c : cases) {
        std::vector<PartEtag> parts;
        std::string listed;
        for (std::int64_t number : c.numbers) {
            parts.push_back({number, "etag"});
            listed += std::to_string(number) + " ";
        }
        // Adds the list to each failure message in this round, including failures inside the try
        // block, which would otherwise not say which row they belong to.
        SCOPED_TRACE(listed + "of " + std::to_string(c.count));
        if (!c.error) {
            EXPECT_NO_THROW(checkPartList(parts, c.count));
            continue;
        }
        try {
            checkPartList(parts, c.count);
            ADD_FAILURE() << "accepted";
        } catch (const DriveError& error) {
            // A bad list is the client's mistake, so the status is 400, and the message names the
            // first thing to put right.
            EXPECT_EQ(error.status, 400);
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

// expectedDigest turns the two header values into what the body must match, and checkDigest later
// compares that with what was computed. Both digests are optional, but one that is sent and cannot
// be read is refused and not skipped.
TEST(BodyDigests, ReadWhatTheClientSentAndRefuseAnythingElse) {
    using drive::ExpectedDigest;
    // An absent header differs from an empty one: neither digest given is fine, whereas an empty
    // CRC is refused in the table.
    const std::optional<std::string_view> none;
    const struct {
        const char* what;
        std::optional<std::string_view> crc32c;
        std::optional<std::string_view> md5;
        std::optional<std::uint32_t> crc;  // expected; both empty and `refused` for a 400
        bool md5Given;
        // "4waSgw==" decodes to the bytes e3 06 92 83, read with the highest byte first as
        // 0xe3069283. "4waS" is valid base64 but gives 3 bytes where 4 are needed. The MD5 in hex
        // also consists of base64 letters alone; its 32 characters decode to 24 bytes, so it is
        // the length of 16 that rules it out.
        bool refused;
    } cases[] = {
        {"neither", none, none, std::nullopt, false, false},
        {"CRC-32C of 123456789", "4waSgw==", none, 0xe3069283, false, false},
        {"with blanks around it", " 4waSgw== ", none, 0xe3069283, false, false},
        {"MD5 of abc", none, "kAFQmDzST7DWlj99KOF/cg==", std::nullopt, true, false},
        {"both", "4waSgw==", "kAFQmDzST7DWlj99KOF/cg==", 0xe3069283, true, false},
        {"CRC not base64", "4waS!w==", none, std::nullopt, false, true},
        {"CRC of 3 bytes", "4waS", none, std::nullopt, false, true},
        {"CRC empty", "", none, std::nullopt, false, true},
        {"MD5 of 15 bytes", none, "kAFQmDzST7DWlj99KOF/", std::nullopt, false, true},
        {"MD5 in hex", none, "900150983cd24fb0d6963f7d28e17f72", std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        try {
            const ExpectedDigest expected = drive::expectedDigest(c.crc32c, c.md5);
            // Getting this far means nothing was thrown, so a row marked as refused fails here.
            EXPECT_FALSE(c.refused) << c.what;
            EXPECT_EQ(expected.crc32c, c.crc) << c.what;
            EXPECT_EQ(expected.md5.has_value(), c.md5Given) << c.what;
        } catch (const drive::DriveError& error) {
            EXPECT_TRUE(c.refused) << c.what;
            EXPECT_EQ(error.status, 400) << c.what;
        }
    }
    const ExpectedDigest expected = drive::expectedDigest("4waSgw==", "kAFQmDzST7DWlj99KOF/cg==");
    const std::string md5 = *platform::fromBase64("kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_NO_THROW(drive::checkDigest(expected, 0xe3069283, md5));
    // The first value differs from the right one in its lowest bit. The second shows that a CRC of
    // 0 is compared like any other and not taken to mean that none was computed.
    for (std::uint32_t crc : {0xe3069282u, 0u}) {
        try {
            drive::checkDigest(expected, crc, md5);
            ADD_FAILURE() << crc;
        } catch (const drive::DriveError& error) {
            EXPECT_EQ(error.code, "BadDigest");
        }
    }
    // The CRC matches here and the MD5 does not: when both were sent, one match does not make up
    // for the other.
    EXPECT_THROW(drive::checkDigest(expected, 0xe3069283, std::string(16, '\0')),
                 drive::DriveError);
    // With nothing expected, whatever was computed passes, even an empty MD5.
    EXPECT_NO_THROW(drive::checkDigest({}, 1, ""));
}

// madeOfParts refuses an ETag just when it has the multipart form and does not fit the listed
// parts. An ETag of another form proves nothing either way and passes.
TEST(PartLists, TellAnObjectMadeOfOtherPartsByItsEtag) {
    const std::string a = platform::hex(platform::md5("a"));
    const std::string b = platform::hex(platform::md5("b"));
    // One ETag is quoted and the other bare, as clients may send either; both must lead to the
    // same result.
    const std::vector<drive::PartEtag> parts = {{1, "\"" + a + "\""}, {2, b}};
    const std::string made = *platform::multipartEtag({a, b});
    const std::string swapped = *platform::multipartEtag({b, a});
    // The multipart form is 32 hex digits, a dash and the number of parts. Keeping the first 33
    // characters and adding "3" therefore changes the count from 2 to 3 and leaves the digest as
    // it was. The swapped ETag holds the same parts, but their order goes into the digest.
    const struct {
        std::string stored;
        bool passes;
    } cases[] = {
        {made, true},
        {"\"" + made + "\"", true},
        {swapped, false},
        {made.substr(0, 33) + "3", false},  // another number of parts
        {a, true},                          // an object stored in one request: another form
        {"", true},                         // no ETag: nothing to tell
        {"opaque-etag-of-another-store", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drive::madeOfParts(c.stored, parts), c.passes) << c.stored;
}

TEST(LinkRules, AnswersRangesAsHttpAsks) {
    struct Case {
        const char* header;
        std::int64_t size;
        ByteRange range;
    };
    // Both ends are inclusive, so a file of 10 bytes ends at 9. "bytes=2-100" is cut back to 9,
    // "bytes=-3" means the last three bytes, 10 - 3 = 7 to 9, and "bytes=-30" reaches back to 0 at
    // most. A range that begins at or past the end cannot be met, nor can any range of an empty
    // file. Several ranges, another unit, or text that does not parse give the same answer as no
    // header.
    const Case cases[] = {
        {"", 10, {}},
        {"bytes=0-3", 10, {ByteRange::Part, 0, 3}},
        {"bytes=4-", 10, {ByteRange::Part, 4, 9}},
        {"bytes=2-100", 10, {ByteRange::Part, 2, 9}},
        {"bytes=-3", 10, {ByteRange::Part, 7, 9}},
        {"bytes=-30", 10, {ByteRange::Part, 0, 9}},
        {"bytes=9-9", 10, {ByteRange::Part, 9, 9}},
        {"bytes=10-", 10, {ByteRange::Unsatisfiable}},
        {"bytes=-0", 10, {ByteRange::Unsatisfiable}},
        {"bytes=0-", 0, {ByteRange::Unsatisfiable}},
        {"bytes=5-2", 10, {}},
        {"bytes=0-1,4-5", 10, {}},
        {"items=0-1", 10, {}},
        {"bytes=a-b", 10, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(requestedRange(c.header, c.size), c.range) << c.header;
}

// A link names the bytes it was made for and the link generation; a stop moves the generation.
TEST(LinkRules, TellALinkWhoseSharingStoppedFromOneWhoseFileIsGone) {
    ObjectInfo once;
    once.id = "0123456789abcdef0123456789abcdef";
    ObjectInfo twice = once;
    twice.linkGeneration = 2;
    const std::string id = once.id;
    const struct {
        std::optional<ObjectInfo> object;
        std::string version;
        LinkFinds finds;
    } cases[] = {
        {once, id, LinkFinds::Object},
        {twice, id + ".2", LinkFinds::Object},
        {twice, id, LinkFinds::Unshared},
        {twice, id + ".1", LinkFinds::Unshared},
        {once, id + ".1", LinkFinds::Unshared},
        {std::nullopt, id, LinkFinds::Nothing},
        // Another file under the same key, or a version naming no file of it.
        {once, "fedcba9876543210fedcba9876543210", LinkFinds::Nothing},
        {once, id + "0", LinkFinds::Nothing},
        {once, id.substr(0, 31), LinkFinds::Nothing},
        {once, "", LinkFinds::Nothing},
    };
    for (const auto& c : cases) EXPECT_EQ(linkFinds(c.object, c.version), c.finds) << c.version;
}

// The header carries the name twice: a plain form for old clients, and a UTF-8 form,
// percent-encoded byte by byte, that keeps the real name. In the plain form quotes, semicolons and
// non-ASCII characters become "_", since a quote would end the value early. The two bytes of "é"
// give one underscore.
TEST(LinkRules, NamesTheDownloadSafely) {
    EXPECT_EQ(contentDisposition("a b.png", true),
              "inline; filename=\"a b.png\"; filename*=UTF-8''a%20b.png");
    EXPECT_EQ(contentDisposition("r\xc3\xa9sum\xc3\xa9 \"v2\";x.pdf", false),
              "attachment; filename=\"r_sum_ _v2__x.pdf\"; "
              "filename*=UTF-8''r%C3%A9sum%C3%A9%20%22v2%22%3Bx.pdf");
}

// The declared type goes out again in a response header. One that does not parse as a media type
// is replaced as a whole by application/octet-stream and not repaired; with a line break in it,
// the rest of the value would become a header of its own.
TEST(MediaTypes, KeepsPlainTypesOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"image/png", "image/png"},
        {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
        {"application/vnd.ms-excel", "application/vnd.ms-excel"},
        {"", "application/octet-stream"},
        {"png", "application/octet-stream"},
        {"text/html\r\nSet-Cookie: a=b", "application/octet-stream"},
        {"text/plain; charset=\"unterminated", "application/octet-stream"},
    };
    for (auto [declared, used] : cases) EXPECT_EQ(usableContentType(declared), used) << declared;
}

TEST(Routes, MatchSegmentBySegmentWithoutLimitOnLength) {
    struct Case {
        const char* pattern;
        std::string path;
        std::optional<std::vector<std::string>> taken;  // nullopt: no match
    };
    // A million characters, so that a matcher whose depth or limits depend on the length of the
    // path would show it here.
    const std::string longKey(1'000'000, 'k');
    // "*" takes one segment that is not empty, and "**" takes all the rest, slashes included, but
    // at least one character. Other characters stand for themselves, so the dot in "/app.css" does
    // not match an "x". A slash at the end makes it another path.
    const Case cases[] = {
        {"/", "/", std::vector<std::string>{}},
        {"/", "/x", std::nullopt},
        {"/api/me", "/api/me", std::vector<std::string>{}},
        {"/api/me", "/api/me/", std::nullopt},
        {"/api/me", "/api/mex", std::nullopt},
        {"/api/me", "/api", std::nullopt},
        {"/app.css", "/appxcss", std::nullopt},
        {"/s/**", "/s/Vezo/a b/c.txt", std::vector<std::string>{"Vezo/a b/c.txt"}},
        {"/s/**", "/s/" + longKey, std::vector<std::string>{longKey}},
        {"/s/**", "/s/", std::nullopt},
        {"/s/**", "/s", std::nullopt},
        {"/part/*/*", "/part/abc/12", std::vector<std::string>{"abc", "12"}},
        {"/part/*/*", "/part/abc/12/3", std::nullopt},
        {"/part/*/*", "/part//12", std::nullopt},
        {"/part/*/*", "/part/abc/", std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::string> taken;
        bool matched = matchRoute(c.pattern, c.path, taken);
        // The path is cut to 40 characters in the message, or the long key would flood the output.
        EXPECT_EQ(matched, c.taken.has_value()) << c.pattern << " " << c.path.substr(0, 40);
        // A failed match must leave the list empty, with no segments from a pattern that fitted
        // halfway.
        EXPECT_EQ(taken, c.taken.value_or(std::vector<std::string>{})) << c.pattern;
    }
}

// judgeLogin is tested as a plain function of a history: the failures of one network, the seconds
// since its last one, the failures of all networks together, and the seconds since the oldest of
// those. No clock is needed.
TEST(LoginThrottling, MakesWrongPasswordsWaitThenRefusesThemForAWhile) {
    struct Case {
        LoginHistory history;
        LoginVerdict verdict;
    };
    const double window = FORGET_FAILURES_SECONDS;
    const std::size_t budget = FAILURES_EVERYWHERE_MAX;
    // With 5 failures the wait is 1 second; 0.25 of it has passed, so 0.75 is left. With 9 the
    // wait is 5, and after 1 second 4 are left. The tenth failure changes the rule from a short
    // delay to the full window, counted from the last failure, and more failures do not make it
    // longer. An attempt made exactly when the wait ends is let through.
    const Case cases[] = {
        {{0, window, 0, 0}, {}},
        {{4, 0, 4, 0}, {}},
        // Slowed: the n-th failure past the fifth asks for n seconds before the next attempt.
        {{5, 0.25, 5, 1}, {true, 0.75}},
        {{5, 1, 5, 1}, {}},
        {{9, 1, 9, 1}, {true, 4}},
        {{9, 5, 9, 5}, {}},
        // Refused until the last failure is forgotten.
        {{10, 60, 10, 60}, {true, window - 60}},
        {{30, 0, 30, 0}, {true, window}},
        {{10, window, 0, 0}, {}},
        {{7, window, 0, 0}, {}},
        // The budget of all networks together refuses even a network without failures, until
        // the oldest failure in it is forgotten.
        {{0, window, budget - 1, 100}, {}},
        {{0, window, budget, 100}, {true, window - 100}},
        {{3, 2, budget + 5, window - 1}, {true, 1}},
    };
    // The wait must match as well as the refusal, because the client is told how long to hold off.
    for (const Case& c : cases) {
        EXPECT_EQ(judgeLogin(c.history), c.verdict)
            << c.history.failures << " " << c.history.sinceLastFailure << " "
            << c.history.failuresEverywhere;
    }
    // Seconds are rounded up, and to 1 at least: rounding down would send a client back while it
    // is still refused, and 0 would tell it to try again at once.
    EXPECT_EQ(retryAfterSeconds(0.75), 1);
    EXPECT_EQ(retryAfterSeconds(4), 4);
    EXPECT_EQ(retryAfterSeconds(899.2), 900);
    EXPECT_EQ(retryAfterSeconds(0), 1);
    // From 60 seconds on the wait is given in whole minutes, rounded up, so 61 seconds read as 2
    // minutes. Below that it is given in seconds.
    EXPECT_EQ(refusalMessage(840), "Too many wrong passwords. Try again in 14 minutes.");
    EXPECT_EQ(refusalMessage(61), "Too many wrong passwords. Try again in 2 minutes.");
    EXPECT_EQ(refusalMessage(60), "Too many wrong passwords. Try again in 1 minute.");
    EXPECT_EQ(refusalMessage(3), "Too many wrong passwords. Try again in 3 seconds.");
    EXPECT_EQ(refusalMessage(0.2), "Too many wrong passwords. Try again in 1 second.");
}

// One IPv6 customer commonly has a whole /64 to pick addresses from, so the first four groups are
// what counts. An IPv4 address in its mapped IPv6 form is brought back to IPv4, or the same client
// would be counted under two names.
TEST(LoginThrottling, CountsAnIpv6NetworkAsOneAndIpv4AddressesEachOnTheirOwn) {
    const std::pair<const char*, const char*> cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"::ffff:203.0.113.7", "203.0.113.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& [address, network] : cases) EXPECT_EQ(networkOf(address), network) << address;
}

TEST(ClientAddress, BelievesXForwardedForFromTrustedProxiesOnly) {
    const std::vector<std::string> trusted = {"10.0.0.2", "10.0.0.3"};
    struct Case {
        const char* peer;
        std::vector<std::string> forwardedFor;
        const char* client;
    };
    const Case cases[] = {
        {"203.0.113.9", {"198.51.100.1"}, "203.0.113.9"},
        {"::ffff:203.0.113.9", {}, "203.0.113.9"},
        {"10.0.0.2", {}, "10.0.0.2"},
        {"10.0.0.2", {"198.51.100.1"}, "198.51.100.1"},
        {"::ffff:10.0.0.2", {" 2001:db8::1 "}, "2001:db8::1"},
        // What the client put in front is not believed; nor what a proxy chain added before a
        // trusted one, beyond the first untrusted address.
        {"10.0.0.2", {"1.1.1.1, 198.51.100.1"}, "198.51.100.1"},
        {"10.0.0.2", {"1.1.1.1", "198.51.100.1, 10.0.0.3"}, "198.51.100.1"},
        {"10.0.0.2", {"198.51.100.1, forged"}, "10.0.0.2"},
        {"10.0.0.2", {"junk, 198.51.100.1"}, "198.51.100.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(forwardedClient(c.peer, c.forwardedFor, trusted), c.client) << c.peer;
    }
}

TEST(DeviceMarks, AreHonouredOnlyAsIssuedUnderTheSamePasswordForTheirTime) {
    DeviceMarks marks("hash one");
    // The half second checks that the mark carries its time exactly, as the issued time is
    // compared without tolerance below.
    const double issued = 1'800'000'000.5;
    std::string mark = marks.issue(issued);
    auto device = marks.deviceOf(mark, issued);
    ASSERT_TRUE(device);
    EXPECT_EQ(mark.substr(0, mark.find('.')), device->id);
    EXPECT_EQ(device->issued, issued);
    // The same instant gives another id, so two devices that log in together stay apart.
    EXPECT_NE(marks.deviceOf(marks.issue(issued), issued)->id, device->id);
    // A mark is good up to, but not including, the moment its time is over.
    EXPECT_TRUE(marks.deviceOf(mark, issued + DEVICE_MARK_SECONDS - 1));
    EXPECT_FALSE(marks.deviceOf(mark, issued + DEVICE_MARK_SECONDS));
    std::string tampered = mark;
    // The replacement depends on the letter found, so the mark is changed whatever the id happens
    // to start with.
    tampered[0] = tampered[0] == 'A' ? 'B' : 'A';
    std::string later = mark;
    // The time follows the first dot. Raising its leading digits asks for a later end, but the MAC
    // covers the time and no longer fits.
    later.replace(mark.find('.') + 1, 4, "1900");
    // A mark as handed out before marks named their time: an id and its MAC alone.
    TokenMac sameKey("vezo device mark", "hash one");
    for (const std::string& refused : {tampered, later, std::string("a.b"), std::string(),
                                       device->id, sameKey.sign(device->id)}) {
        EXPECT_FALSE(marks.deviceOf(refused, issued)) << refused;
    }
    // The key depends on the password hash, so a new password ends the marks handed out under the
    // old one.
    EXPECT_FALSE(DeviceMarks("hash two").deviceOf(mark, issued));
}

TEST(TokenMacs, TellTheirOwnTokensFromAnyOther) {
    TokenMac sessions("vezo session", "hash one");
    // The body itself holds a dot, which shows that the MAC is split off at the last dot and not
    // at the first.
    std::string token = sessions.sign("body-of.a-token");
    EXPECT_EQ(sessions.bodyOf(token), "body-of.a-token");
    // Each of these differs from the signer in one argument, first the hash, then the label.
    // Without the label in the key, a device mark could pass for a session.
    for (const TokenMac& other :
         {TokenMac("vezo session", "hash two"), TokenMac("vezo device mark", "hash one")}) {
        EXPECT_FALSE(other.bodyOf(token));
    }
    // The last entry joins a long body to the MAC of another body; the form is right, so comparing
    // the MAC is what must refuse it.
    for (const std::string& refused :
         {std::string(""), std::string("."), std::string("body-of.a-token"), token + "x",
          "x" + token, std::string(200, 'a') + "." + token.substr(token.rfind('.') + 1)}) {
        EXPECT_FALSE(sessions.bodyOf(refused)) << refused;
    }
}

TEST(LoginThrottling, JudgesAKnownDeviceByItsOwnFailuresAlone) {
    RecordingClock clock(1000);
    LoginThrottle throttle(clock);
    // The failures are spread over 50 addresses, since a single one would soon be held back on its
    // own account and the shared budget would not fill. The clock stands still, so none of them is
    // forgotten meanwhile.
    for (std::size_t i = 0; i < FAILURES_EVERYWHERE_MAX; ++i) {
        throttle.attempt("203.0.113." + std::to_string(i % 50), "", [] { return false; });
    }
    // The password is right and the address is new, but without a device mark the attempt falls
    // under the full shared budget and is refused.
    EXPECT_TRUE(throttle.attempt("198.51.100.1", "", [] { return true; }).verdict.refused);
    EXPECT_TRUE(throttle.attempt("198.51.100.1", "d1", [] { return true; }).accepted);
    // A device's own wrong passwords still count against it.
    for (int i = 0; i < SLOW_AFTER_FAILURES; ++i) {
        throttle.attempt("198.51.100.1", "d1", [] { return false; });
    }
    // The refusal comes before the password counts, so even the right one has to wait now. The
    // device "d2" on the same address has its own count and gets in.
    EXPECT_TRUE(throttle.attempt("198.51.100.1", "d1", [] { return true; }).verdict.refused);
    EXPECT_TRUE(throttle.attempt("198.51.100.1", "d2", [] { return true; }).accepted);
}

TEST(LoginThrottling, SlowsAWholeIpv6NetworkButNotItsNeighbour) {
    RecordingClock clock(1000);
    LoginThrottle throttle(clock);
    auto wrong = [] { return false; };
    // Every wrong password from a fresh address of the same /64 counts against that /64.
    for (int i = 0; i < SLOW_AFTER_FAILURES; ++i) {
        // The attempts up to the limit are still answered as wrong passwords; the refusal starts
        // with the next one.
        EXPECT_FALSE(
            throttle.attempt("2001:db8::" + std::to_string(i + 1), "", wrong).verdict.refused)
            << i;
    }
    // This address has not been seen before, so it can be refused just for what its /64 did. The
    // one after it differs in the fourth group and belongs to another network.
    EXPECT_TRUE(throttle.attempt("2001:db8::ffff", "", wrong).verdict.refused);
    EXPECT_FALSE(throttle.attempt("2001:db8:0:1::1", "", wrong).verdict.refused);
}

TEST(LoginThrottling, CountsOnlyWrongPasswords) {
    RecordingClock clock(1000);
    LoginThrottle throttle(clock);
    // Twice the shared budget, so if right passwords were counted, the attempts would be refused
    // from about halfway on.
    for (std::size_t i = 0; i < 2 * FAILURES_EVERYWHERE_MAX; ++i) {
        LoginOutcome outcome =
            throttle.attempt("203.0.113." + std::to_string(i % 200), "", [] { return true; });
        EXPECT_TRUE(outcome.accepted) << i;
    }
    // A right password forgets its network's wrong ones.
    for (int round = 0; round < 3; ++round) {
        // Each round stops one failure short of the slowing limit. If the right password at its
        // end did not clear the count, the second round would already run into a refusal.
        for (int i = 1; i < SLOW_AFTER_FAILURES; ++i) {
            EXPECT_FALSE(
                throttle.attempt("198.51.100.1", "", [] { return false; }).verdict.refused);
        }
        EXPECT_TRUE(throttle.attempt("198.51.100.1", "", [] { return true; }).accepted) << round;
    }
}

// The query is cut off because it carries the signature that gives access to the address. A line
// break is written as \x0a, so text after it stays on the same line and cannot pass for an entry
// of its own. Status 0 stands for a request that ended without a response and is logged as
// "aborted".
TEST(RequestLog, NeverCarriesTheQueryAndEscapesControlCharacters) {
    EXPECT_EQ(requestLogLine("127.0.0.1", "PUT", "/put/Vezo/a.txt?e=1&s=secret", 200, 12),
              "127.0.0.1 PUT /put/Vezo/a.txt 200 12ms");
    EXPECT_EQ(requestLogLine("::1", "GET", "/s/a\n127.0.0.1 GET /forged 200 0ms", 404, 0),
              "::1 GET /s/a\\x0a127.0.0.1 GET /forged 200 0ms 404 0ms");
    EXPECT_EQ(requestLogLine("127.0.0.1", "PUT", "/part/u/2?s=secret", 0, 1500),
              "127.0.0.1 PUT /part/u/2 aborted 1500ms");
}

// Escaping works on the bytes, so one character of three bytes gives three \x groups. The
// backslash is escaped too: otherwise a path that spells out "\x0a" would look the same in the log
// as a real line break. Ordinary letters of other scripts stay readable.
TEST(RequestLog, EscapesCharactersThatHideOrMoveTheTextAroundThem) {
    const struct {
        const char* path;
        const char* logged;
    } cases[] = {
        {"/s/\u202Eexe.txt", "/s/\\xe2\\x80\\xaeexe.txt"},             // right-to-left override
        {"/s/a\u2066b\u2069", "/s/a\\xe2\\x81\\xa6b\\xe2\\x81\\xa9"},  // isolates
        {"/s/a\u200Fb", "/s/a\\xe2\\x80\\x8fb"},                       // right-to-left mark
        {"/s/a\u0085b", "/s/a\\xc2\\x85b"},                            // next line (C1)
        {"/s/a\u009B31mb", "/s/a\\xc2\\x9b31mb"},                      // terminal escape (C1)
        {"/s/a\u2028b", "/s/a\\xe2\\x80\\xa8b"},                       // line separator
        {"/s/a\x1b[2Jb", "/s/a\\x1b[2Jb"},                             // terminal escape (C0)
        {"/s/a\x9bmb", "/s/a\\x9bmb"},                                 // not UTF-8
        {"/s/a\\x0ab", "/s/a\\x5cx0ab"},                               // a backslash itself
        {"/s/caf\u00e9 \u65e5\u672c.txt", "/s/caf\u00e9 \u65e5\u672c.txt"},  // kept as it is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(requestLogLine("::1", "GET", c.path, 404, 0),
                  std::string("::1 GET ") + c.logged + " 404 0ms")
            << c.path;
    }
}

TEST(Signing, RefusesAnyChangeToWhatWasSigned) {
    Signer signer(std::string(32, 'k'));
    std::string url = putAddress(signer, "http://d/", "Vezo/a b.txt", "text/plain", 1000);
    // The address up to "?e=" is exactly 30 characters, with the space in the key as %20. The
    // check is fatal because the lines below take the rest of the address apart.
    ASSERT_EQ(url.substr(0, 30), "http://d/put/Vezo/a%20b.txt?e=");
    // The signature is the last parameter, so it runs to the end. The nonce stands before it and
    // has to be cut at the next "&".
    std::string signature = url.substr(url.find("&s=") + 3);
    std::size_t nonceAt = url.find("&n=") + 3;
    std::string nonce = url.substr(nonceAt, url.find('&', nonceAt) - nonceAt);
    // The same file signed again gets another address.
    EXPECT_NE(putAddress(signer, "http://d/", "Vezo/a b.txt", "text/plain", 1000), url);

    // The same fields are checked at 999 and at 1001 against an end at 1000: the signature stays
    // right, and the time alone turns Valid into Expired.
    EXPECT_EQ(checkPut(signer, "Vezo/a b.txt", "text/plain", "1000", nonce, signature, 999),
              SignatureCheck::Valid);
    EXPECT_EQ(checkPut(signer, "Vezo/a b.txt", "text/plain", "1000", nonce, signature, 1001),
              SignatureCheck::Expired);
    struct Case {
        const char* key;
        const char* type;
        const char* expires;
        std::string nonce;
        std::string signature;
    };
    std::string flipped = signature;
    flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
    // Each row changes one field and keeps the others as signed, so every field is shown to be
    // covered by the signature. An empty nonce counts as a changed one, and a later end time does
    // not prolong the address.
    const Case refused[] = {
        {"Vezo/a b (2).txt", "text/plain", "1000", nonce, signature},
        {"Vezo/a b.txt", "text/html", "1000", nonce, signature},
        {"Vezo/a b.txt", "text/plain", "9999", nonce, signature},
        {"Vezo/a b.txt", "text/plain", "1000", "other", signature},
        {"Vezo/a b.txt", "text/plain", "1000", "", signature},
        {"Vezo/a b.txt", "text/plain", "1000", nonce, flipped},
        {"Vezo/a b.txt", "text/plain", "1000", nonce, ""},
        {"Vezo/a b.txt", "text/plain", "1000", nonce, "not base64!"},
        {"Vezo/a b.txt", "text/plain", "-1", nonce, signature},
    };
    for (const Case& c : refused) {
        // The time is 0, long before any end, so a row cannot be turned down for its age.
        EXPECT_EQ(checkPut(signer, c.key, c.type, c.expires, c.nonce, c.signature, 0),
                  SignatureCheck::Invalid)
            << c.key << " " << c.type << " " << c.expires << " " << c.signature;
    }
    // A part's signature is no good for another part or another upload, nor as a link's.
    std::string part = partAddress(signer, "http://d/", "u1", 2, 1000);
    std::string partSignature = part.substr(part.find("&s=") + 3);
    EXPECT_EQ(checkPart(signer, "u1", "2", "1000", partSignature, 0), SignatureCheck::Valid);
    EXPECT_EQ(checkPart(signer, "u1", "3", "1000", partSignature, 0), SignatureCheck::Invalid);
    EXPECT_EQ(checkPart(signer, "u2", "2", "1000", partSignature, 0), SignatureCheck::Invalid);
    // The fields look alike on purpose: the id, the number and the end time are those of the part.
    // The kind of address must be part of what is signed for this to fail.
    EXPECT_EQ(checkLink(signer, "u1", "2", "inline", "1000", partSignature, 0),
              SignatureCheck::Invalid);
}

TEST(Signing, KeepsItsSecretPrivateAndStable) {
    TempDir dir;
    // The file does not exist yet, so this call makes the secret and stores it; the later calls
    // read it.
    std::string first = loadOrCreateSecret(dir.path() / "secret");
    EXPECT_EQ(first.size(), 32u);
    // The permissions must be exactly read and write for the owner, as whoever reads the secret
    // can sign addresses.
    EXPECT_EQ(std::filesystem::status(dir.path() / "secret").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A secret that changed between starts would void the addresses signed before.
    EXPECT_EQ(loadOrCreateSecret(dir.path() / "secret"), first);
    platform::writeFileAtomically(dir.path() / "secret", "short");
    // A file of the wrong length is an error and is not replaced by a new secret, so damage is
    // noticed and does not quietly break the addresses in use.
    EXPECT_THROW(loadOrCreateSecret(dir.path() / "secret"), std::runtime_error);
}

// All values under the name are returned, in the order sent. A browser may send two cookies of one
// name, set for different paths, and the first need not be the good one. The name must match as a
// whole, so "vezo_session_x" is passed over, and the blank after a semicolon is optional.
TEST(Cookies, FindsEverySessionValueAmongOthers) {
    using Values = std::vector<std::string>;
    EXPECT_EQ(cookieValues("a=1; vezo_session=tok; b=2", "vezo_session"), Values{"tok"});
    EXPECT_EQ(cookieValues("vezo_session_x=1;vezo_session=t2", "vezo_session"), Values{"t2"});
    EXPECT_EQ(cookieValues("vezo_session=junk; a=1; vezo_session=real", "vezo_session"),
              (Values{"junk", "real"}));
    EXPECT_EQ(cookieValues("a=1", "vezo_session"), Values{});
}

TEST(Cookies, AreSecureAndScopedByWhereClientsReachTheDrive) {
    struct Case {
        const char* publicUrl;
        bool tls;
        const char* cookie;
    };
    // Browsers accept the __Host- prefix just for cookies that are Secure and have Path=/, so a
    // drive under /drive/ has to do without it. Secure follows from https in the public address,
    // in any case of letters, or from TLS on the drive itself. A semicolon in the path would end
    // the attribute early, so "/a;b/" falls back to "/", which permits the prefix again.
    const Case cases[] = {
        {"http://127.0.0.1:8423/", false,
         "vezo_session=tok; Path=/; Max-Age=60; HttpOnly; SameSite=Lax"},
        {"https://127.0.0.1:8423/", true,
         "__Host-vezo_session=tok; Path=/; Max-Age=60; HttpOnly; SameSite=Lax; Secure"},
        // Behind a reverse proxy that serves https.
        {"HTTPS://drive.example.org/", false,
         "__Host-vezo_session=tok; Path=/; Max-Age=60; HttpOnly; SameSite=Lax; Secure"},
        {"https://example.org/drive/", false,
         "vezo_session=tok; Path=/drive/; Max-Age=60; HttpOnly; SameSite=Lax; Secure"},
        {"http://example.org/drive/", false,
         "vezo_session=tok; Path=/drive/; Max-Age=60; HttpOnly; SameSite=Lax"},
        {"https://example.org/a;b/", false,
         "__Host-vezo_session=tok; Path=/; Max-Age=60; HttpOnly; SameSite=Lax; Secure"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sessionCookie(cookieRules(c.publicUrl, c.tls), "tok", 60), c.cookie)
            << c.publicUrl;
    }
    // An empty value is how the cookie is taken back: the age becomes 0 in spite of the 60 passed
    // in. The path must be the same as when it was set, or the browser would keep the old cookie.
    EXPECT_EQ(sessionCookie(cookieRules("https://example.org/drive/", false), "", 60),
              "vezo_session=; Path=/drive/; Max-Age=0; HttpOnly; SameSite=Lax; Secure");
}

// A loopback name is the drive's own only where it reaches this drive from where it listens.
TEST(Origins, AreThePublicOneAndTheLoopbackNamesThatReachThisDrive) {
    const struct {
        std::string publicUrl;
        std::string host;
        bool tls;
        std::vector<std::string> origins;
    } cases[] = {
        {"http://127.0.0.1:8080/",
         "127.0.0.1",
         false,
         {"http://127.0.0.1:8080", "http://localhost:8080"}},
        {"http://[::1]:8080/", "::1", false, {"http://[::1]:8080", "http://localhost:8080"}},
        {"http://[::1]:8080/",
         "0:0:0:0:0:0:0:1",
         false,
         {"http://[::1]:8080", "http://localhost:8080"}},
        {"http://localhost:8080/", "localhost", false, {"http://localhost:8080"}},
        {"http://localhost:8080/", "LocalHost", false, {"http://localhost:8080"}},
        {"https://127.0.0.1:8080/",
         "127.0.0.1",
         true,
         {"https://127.0.0.1:8080", "https://localhost:8080"}},
        // Behind a proxy on this machine: the public address first.
        {"https://drive.example/vezo/",
         "127.0.0.1",
         false,
         {"https://drive.example", "http://localhost:8080", "http://127.0.0.1:8080"}},
        // Another loopback address: 127.0.0.1, [::1] and localhost may be other programs'.
        {"http://127.0.0.9:8080/", "127.0.0.9", false, {"http://127.0.0.9:8080"}},
        {"http://127.0.0.1:8080/", "127.0.0.9", false, {"http://127.0.0.1:8080"}},
        // A wildcard holds the loopback address of its family at this port.
        {"http://192.168.1.5:8080/",
         "0.0.0.0",
         false,
         {"http://192.168.1.5:8080", "http://localhost:8080", "http://127.0.0.1:8080"}},
        {"https://drive.example/",
         "::",
         false,
         {"https://drive.example", "http://localhost:8080", "http://[::1]:8080"}},
        // Reached from other machines at their own address: no loopback name reaches it.
        {"http://192.168.1.5:8080/", "192.168.1.5", false, {"http://192.168.1.5:8080"}},
        {"https://drive.example/", "drive.example", false, {"https://drive.example"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ownOrigins(c.publicUrl, c.host, 8080, c.tls), c.origins)
            << c.publicUrl << " " << c.host;
    }
}

TEST(CommandLine, ReadsEveryOptionAndRefusesWhatItCannotUse) {
    Options defaults = parseOptions({});
    EXPECT_EQ(defaults.host, "127.0.0.1");
    EXPECT_EQ(defaults.port, 8423);
    EXPECT_EQ(defaults.dataDir.filename(), "vezo-drive");

    // Covers both ways to give a value, after a blank and after "=". The brackets around an IPv6
    // host serve to set off the port and are not part of the host.
    Options given =
        parseOptions({"--listen", "[::1]:9000", "--data=/srv/d", "--public-url",
                      "https://drive.example.org/x", "--tls-cert", "c.pem", "--tls-key", "k.pem",
                      "--password-file", "pw", "--trusted-proxy", "127.0.0.1,::ffff:10.0.0.2"});
    EXPECT_EQ(given.host, "::1");
    EXPECT_EQ(given.port, 9000);
    EXPECT_EQ(given.dataDir, "/srv/d");
    EXPECT_EQ(given.publicUrl, "https://drive.example.org/x");
    EXPECT_EQ(given.passwordFile, "pw");
    // The mapped address is stored in its IPv4 form, so that it compares equal to the peer however
    // the socket reports it.
    EXPECT_EQ(given.trustedProxies, (std::vector<std::string>{"127.0.0.1", "10.0.0.2"}));
    EXPECT_TRUE(parseOptions({"--help"}).help);
    EXPECT_TRUE(parseOptions({"--version"}).version);

    // The rows fail, in order, for a missing host, a port above 65535, a missing value, a scheme
    // other than http or https, a blank and a query in the public address, a proxy given by name
    // and not by address, a certificate without its key, a password put on the command line, and
    // an empty value.
    const std::vector<std::vector<std::string>> refused = {
        {"--listen", "8423"},
        {"--listen", "host:99999"},
        {"--listen"},
        {"--public-url", "ftp://x"},
        {"--public-url", "https://x/a b"},
        {"--public-url", "https://x/?q"},
        {"--trusted-proxy", "proxy.example.org"},
        {"--tls-cert", "c.pem"},
        {"--password", "x"},
        {"--data="},
    };
    for (const auto& args : refused) {
        EXPECT_THROW(parseOptions(args), OptionsError) << args[0];
    }
}

TEST(CommandLine, TakesThePasswordFromTheFileOrTheEnvironmentAndNeverMakesOneUp) {
    TempDir dir;
    Options options;
    EXPECT_EQ(chosenPassword(options, "from env"), "from env");
    // An unset variable and an empty one are treated alike: the drive refuses to start out with no
    // password.
    EXPECT_THROW(chosenPassword(options, nullptr), OptionsError);
    EXPECT_THROW(chosenPassword(options, ""), OptionsError);

    options.passwordFile = dir.path() / "pw";
    platform::writeFileAtomically(options.passwordFile, "from file\n");
    // The file wins over the environment, and the line break that editors add at the end is not
    // part of the password.
    EXPECT_EQ(chosenPassword(options, "from env"), "from file");
    platform::writeFileAtomically(options.passwordFile, "\n");
    // Once a file is named, it has to supply the password. An empty or missing one is an error
    // even though the environment has a value, or a mistyped path would silently put another
    // password in force.
    EXPECT_THROW(chosenPassword(options, "from env"), OptionsError);
    options.passwordFile = dir.path() / "missing";
    EXPECT_THROW(chosenPassword(options, "from env"), OptionsError);
}

}  // namespace
}  // namespace drive

TEST(Compression, GzipsOnlyLargerTextForClientsThatTakeGzip) {
    struct Case {
        const char* acceptEncoding;
        const char* contentType;
        std::size_t size;
        bool compressed;
    };
    // "*" covers gzip, but an explicit "gzip;q=0" outweighs it. Names are compared without regard
    // to case, blanks around ";" are allowed, and parameters of the content type are ignored. One
    // byte below the threshold is not compressed. PNG data is compressed already, and
    // application/octet-stream says nothing about being text, so both go out as they are.
    const Case cases[] = {
        {"gzip", "application/json", 416'000, true},
        {"deflate, gzip, br, zstd", "application/json", 2000, true},
        {"br", "application/json", 416'000, false},
        {"", "application/json", 416'000, false},
        {"gzip;q=0, *", "application/json", 416'000, false},
        {"*", "text/html; charset=utf-8", 5000, true},
        {"GZIP ; q=0.5", "text/css", 5000, true},
        {"gzip", "application/json", drive::COMPRESS_FROM_BYTES - 1, false},
        {"gzip", "image/png", 416'000, false},
        {"gzip", "application/octet-stream", 416'000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drive::worthCompressing(c.acceptEncoding, c.contentType, c.size), c.compressed)
            << c.acceptEncoding << " " << c.contentType << " " << c.size;
    }
}
