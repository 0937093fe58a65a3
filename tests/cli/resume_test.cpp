// `vezo upload` interrupted in every way a run can be (killed, stopped by a signal, the drive
// killed under it), then run again, against the real drive program.
#include "main/settings.h"
#include "tests/support/holding_relay.h"
#include "tests/cli/vezo_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "upload/journal.h"
#include "upload/journal_log.h"
#include "upload/run_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

constexpr const char* PASSWORD = "resume me";
constexpr std::int64_t MIB = 1024 * 1024;
constexpr std::int64_t PART = 8 * MIB;
constexpr std::int64_t BIG = 30 * MIB;  // a multipart upload of 4 parts: 8, 8, 8 and 6 MiB
// Twice as many parts as vezo sends at once: once one part is stored, most are still to go.
constexpr std::int64_t HUGE = 12 * PART;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// Polls until the condition holds: the drive's folders are the only view of a run in progress.
bool eventually(const std::function<bool()>& condition, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ResumeTest : public testing::Test {
  protected:
    ResumeTest() {
        fs::create_directories(files());
        startDrive("127.0.0.1:0");
        const auto login = vezo({"login", "--password-stdin"}, std::string(PASSWORD) + "\n");
        EXPECT_EQ(login.status, 0) << login.err;
    }

    fs::path files() const { return dir.path() / "files"; }
    fs::path data() const { return dir.path() / "drive"; }

    // With `throughRelay`, upload addresses lead through the relay too.
    void startDrive(const std::string& listen, bool throughRelay = false) {
        drive_.reset();
        std::vector<std::string> args{VEZO_DRIVE, "--data", data().string(), "--listen", listen};
        if (throughRelay) {
            args.insert(args.end(), {"--public-url",
                                     "http://127.0.0.1:" + std::to_string(relay_.port()) + "/"});
        }
        drive_ = std::make_unique<ChildProcess>(
            args, std::map<std::string, std::string>{{"VEZO_DRIVE_PASSWORD", PASSWORD}});
        ASSERT_TRUE(drive_->waitForOutput("\n", 60)) << drive_->output();
        const std::string out = drive_->output();
        const auto start = out.find("http://");
        ASSERT_NE(start, std::string::npos) << out;
        base_ = out.substr(start, out.find(' ', start) - start);
        const auto listening = out.find("(listening on port ");
        relay_.setUpstream(listening == std::string::npos
                               ? std::stoi(base_.substr(base_.rfind(':') + 1))
                               : std::stoi(out.substr(listening + 19)));
        logFrom_ = 0;
    }
    // Kills the drive as a crash would and starts it again on the same address, with a new
    // signing secret when asked to.
    void crashAndRestartDrive(bool newSecret) {
        drive_->signal(SIGKILL);
        drive_->finish();
        if (newSecret) fs::remove(data() / "secret");
        startDrive(base_.substr(7, base_.size() - 8));
    }

    // vezo reaches the drive's API through the relay, which can hold requests back.
    std::map<std::string, std::string> env() const {
        return {{"DRIVE_URL", "http://127.0.0.1:" + std::to_string(relay_.port()) + "/"},
                {"HOME", dir.path().string()},
                {"XDG_DATA_HOME", (dir.path() / "data").string()},
                {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                {"XDG_STATE_HOME", (dir.path() / "state").string()}};
    }
    VezoProcess::Finished vezo(std::vector<std::string> args, std::string input = "") const {
        return VezoProcess::run({std::move(args), env(), std::move(input), false, ""});
    }
    std::unique_ptr<ChildProcess> startVezo(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {VEZO_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(all, env());
    }

    void write(const std::string& name, std::int64_t size, unsigned seed) {
        std::string bytes(static_cast<std::size_t>(size), '\0');
        std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
        for (char& byte : bytes) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<char>(state >> 56);
        }
        std::ofstream(files() / name, std::ios::binary) << bytes;
    }

    // The stored objects by key: each one's details, and where they are kept (the bytes are in a
    // file of that name without ".json", or its parts in a folder beside it).
    std::map<std::string, std::pair<fs::path, nlohmann::json>> objectFiles() const {
        std::map<std::string, std::pair<fs::path, nlohmann::json>> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(data() / "objects", error)) {
            if (entry.path().extension() != ".json") continue;
            auto details = nlohmann::json::parse(readFile(entry.path()), nullptr, false);
            if (details.is_object()) found[details["key"]] = {entry.path(), details};
        }
        return found;
    }
    // The stored objects' details, by key.
    std::map<std::string, nlohmann::json> objects() const {
        std::map<std::string, nlohmann::json> found;
        for (auto& [key, object] : objectFiles()) found[key] = std::move(object.second);
        return found;
    }
    // The stored objects' bytes, by key: a whole file, or the parts of a multipart upload in the
    // order its details list them.
    std::map<std::string, std::string> objectBytes() const {
        std::map<std::string, std::string> found;
        for (const auto& [key, object] : objectFiles()) {
            const auto& [file, details] = object;
            const fs::path bytes = fs::path(file).replace_extension();
            if (!details.contains("parts")) {
                found[key] = readFile(bytes);
                continue;
            }
            for (const auto& part : details["parts"]) {
                found[key] += readFile(bytes.string() + ".parts/" + part[0].get<std::string>());
            }
        }
        return found;
    }
    std::size_t objectsOfSize(std::int64_t size) const {
        std::size_t count = 0;
        for (const auto& [key, details] : objects()) count += details["size"] == size;
        return count;
    }
    // Parts the drive holds of unfinished multipart uploads.
    std::size_t storedParts() const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(data() / "uploads", error)) {
            count += entry.is_regular_file() && entry.path().filename() != "upload.json";
        }
        return count;
    }
    std::size_t openUploads() const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(data() / "uploads", error)) {
            count += entry.is_directory();
        }
        return count;
    }

    // Uploads 30 files of 1 MiB, killed as soon as the drive holds one of them. Its links, its
    // last requests, are held back: it cannot end before it is killed.
    void killOnceAFileIsStored(const std::vector<std::string>& upload) {
        for (unsigned i = 1; i <= 30; ++i) write("small" + std::to_string(i) + ".bin", MIB, i);
        relay_.hold("/api/link");
        auto run = startVezo(upload);
        ASSERT_TRUE(eventually([&] { return !objects().empty(); }));
        run->signal(SIGKILL);
        run->finish();
        relay_.holdNothing();
    }

    // The request bodies the drive is taking in: their sizes by file name.
    std::map<std::string, std::uintmax_t> spooled() const {
        std::map<std::string, std::uintmax_t> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(data() / "tmp", error)) {
            const auto size = fs::file_size(entry.path(), error);
            if (!error) found[entry.path().filename().string()] = size;
        }
        return found;
    }

    // Where the journal of an upload of these paths is kept.
    fs::path journalOf(const std::vector<fs::path>& dropped) const {
        return dir.path() / "state" / "nubela-vezo" / Uploader::journalName(dropped);
    }
    // Log lines of the drive from `from` on that hold the text.
    std::size_t logged(const std::string& text, std::size_t from = 0) const {
        std::size_t count = 0;
        for (const std::string& line : lines(drive_->output().substr(from))) {
            count += line.find(text) != std::string::npos;
        }
        return count;
    }

    // The journals of unfinished runs, as vezo last wrote them.
    std::vector<Uploader::JournalData> journals() const {
        std::vector<Uploader::JournalData> found;
        std::error_code error;
        for (const auto& entry :
             fs::directory_iterator(dir.path() / "state" / "nubela-vezo", error)) {
            if (!Uploader::isJournalName(entry.path().filename().string())) continue;
            if (auto journal = Uploader::RunJournal::load(entry.path())) {
                found.push_back(std::move(*journal));
            }
        }
        return found;
    }
    // Parts the upload's journal records as stored.
    std::size_t journaledParts() const {
        std::size_t count = 0;
        for (const auto& journal : journals()) {
            for (const auto& file : journal.files) {
                if (!file.upload) continue;
                for (const auto& etag : file.upload->etags) count += etag != "";
            }
        }
        return count;
    }
    // File bytes the drive took since the last call, from its log of stored PUTs.
    std::int64_t bytesSent() {
        // The log is read as the drive writes it: a request made after the runs are over, once
        // logged, shows that theirs are all in.
        const auto asked = [&] { return lines(drive_->output()).size(); };
        const std::size_t before = asked();
        vezo({"status"});
        EXPECT_TRUE(eventually([&] { return asked() > before; }));
        const std::string log = drive_->output();
        std::int64_t sent = 0;
        for (const std::string& line : lines(log.substr(logFrom_))) {
            std::istringstream fields(line);
            std::string address, method, path, status;
            fields >> address >> method >> path >> status;
            if (method != "PUT" || status != "200") continue;
            if (path.starts_with("/put/Vezo/files/")) {
                sent += static_cast<std::int64_t>(fs::file_size(files() / path.substr(16)));
            } else if (path.starts_with("/part/")) {
                const std::int64_t number = std::stoll(path.substr(path.rfind('/') + 1));
                sent += std::min(PART, multipartSize_ - (number - 1) * PART);
            }
        }
        logFrom_ = log.size();
        return sent;
    }

    // Every file is on the drive once, under its own name, byte for byte; the run printed one
    // link per file and left no journal and no unfinished upload behind.
    void expectAllStoredOnce(const VezoProcess::Finished& run,
                             const std::string& prefix = "Vezo/files/") {
        EXPECT_EQ(run.status, 0) << run.err;
        std::set<std::string> expected;
        for (const auto& entry : fs::directory_iterator(files())) {
            expected.insert(prefix + entry.path().filename().string());
        }
        EXPECT_EQ(lines(run.out).size(), expected.size()) << run.out;
        const auto stored = objects();
        std::set<std::string> keys;
        for (const auto& [key, details] : stored) keys.insert(key);
        EXPECT_EQ(keys, expected);
        for (const auto& entry : fs::directory_iterator(data() / "objects")) {
            if (entry.path().extension() == ".json" || entry.is_directory()) continue;
            const auto details =
                nlohmann::json::parse(readFile(entry.path().string() + ".json"), nullptr, false);
            ASSERT_TRUE(details.is_object());
            const std::string name = details["key"].get<std::string>().substr(prefix.size());
            EXPECT_TRUE(readFile(entry.path()) == readFile(files() / name)) << name;
        }
        EXPECT_EQ(openUploads(), 0u);
        EXPECT_TRUE(fs::is_empty(dir.path() / "state" / "nubela-vezo"));
    }

    TempDir dir;
    HoldingRelay relay_;
    std::unique_ptr<ChildProcess> drive_;
    std::string base_;
    std::size_t logFrom_ = 0;
    std::int64_t multipartSize_ = BIG;  // the size of every multipart file of the test
};

TEST_F(ResumeTest, KilledRunsGoOnWithoutSendingStoredFilesAgain) {
    for (unsigned i = 1; i <= 6; ++i) write("small" + std::to_string(i) + ".txt", 1000 * i, i);
    write("big1.bin", BIG, 7);
    write("big2.bin", BIG, 8);
    const std::int64_t total = 21'000 + 2 * BIG;
    const std::vector<std::string> upload = {"upload", files().string()};

    // Killed as soon as a part has arrived, then as soon as one large file is whole. The first
    // run's links, its last requests, are held back: it cannot end before it is killed.
    relay_.hold("/api/link");
    auto first = startVezo(upload);
    ASSERT_TRUE(eventually([&] { return storedParts() > 0 || objectsOfSize(BIG) > 0; }));
    first->signal(SIGKILL);
    first->finish();
    relay_.holdNothing();
    const std::int64_t firstSent = bytesSent();
    EXPECT_THAT(vezo({"status"}).out, HasSubstr("Unfinished upload into Vezo/"));

    auto second = startVezo(upload);
    ASSERT_TRUE(eventually([&] { return objectsOfSize(BIG) > 0; }));
    second->signal(SIGKILL);
    second->finish();
    const std::int64_t secondSent = bytesSent();

    const auto last = vezo(upload);
    const std::int64_t lastSent = bytesSent();
    expectAllStoredOnce(last);
    EXPECT_GT(firstSent + secondSent, 0);
    EXPECT_LT(lastSent, total - BIG);
    EXPECT_LT(firstSent + secondSent + lastSent, total + 2 * 6 * 8 * MIB)
        << "nothing is sent twice but the parts in flight at each kill";
}

TEST_F(ResumeTest, SigtermAbortsOrKeepsTheUploadAsDocumented) {
    // Stopped as soon as one part is stored, it still has parts to send.
    multipartSize_ = HUGE;
    write("big.bin", HUGE, 1);
    const auto stopOnAPart = [&](std::vector<std::string> args, bool journaled) {
        auto run = startVezo(args);
        EXPECT_TRUE(eventually([&] { return (journaled ? journaledParts() : storedParts()) > 0; }));
        run->signal(SIGTERM);
        const int status = run->finish();
        return std::make_pair(status, run->output());
    };

    // Without a journal nothing is left on the drive.
    auto [status, output] =
        stopOnAPart({"upload", "--no-resume", (files() / "big.bin").string()}, false);
    EXPECT_EQ(status, 143);
    EXPECT_EQ(output, "✕ Stopped by SIGTERM\n");
    EXPECT_EQ(openUploads(), 0u);

    // With one the upload stays, and the next run completes it from its stored parts.
    std::tie(status, output) = stopOnAPart({"upload", (files() / "big.bin").string()}, true);
    EXPECT_EQ(status, 143);
    EXPECT_EQ(output,
              "✕ Stopped by SIGTERM\nRun the same command again to go on from where it "
              "stopped.\n");
    EXPECT_EQ(openUploads(), 1u);
    bytesSent();
    expectAllStoredOnce(vezo({"upload", (files() / "big.bin").string()}), "Vezo/");
    EXPECT_LT(bytesSent(), HUGE);
}

TEST_F(ResumeTest, ADriveCrashGivesTheStoredFilesTheirLinksAndTheNextRunTheRest) {
    // vezo is held still while the drive crashes and starts again (which takes seconds with
    // sanitizers) with a new signing secret: the addresses vezo holds are refused, so every file
    // not yet stored fails, and the drive is there to give the links of those that were. vezo is
    // stopped once it knows of two stored files: a file the drive has stored may still wait for
    // its answer, which the crash takes with it. vezo sends at most PARALLEL files at once and
    // starts one only once another has ended, so when the drive holds PARALLEL + 2 of them, at
    // least two have ended in vezo (its journal may not say so yet: stored marks are written
    // at a pace). The large file's start is held back until then and refused after, so the run
    // can neither end before the crash nor store that file.
    for (unsigned i = 1; i <= 30; ++i) write("small" + std::to_string(i) + ".bin", MIB, i);
    write("big.bin", BIG, 99);
    const std::vector<std::string> upload = {"upload", files().string()};

    relay_.hold("/api/multipart/start");
    auto run = startVezo(upload);
    ASSERT_TRUE(relay_.waitForHeld(1, 60));
    ASSERT_TRUE(
        eventually([&] { return objectsOfSize(MIB) >= static_cast<std::size_t>(PARALLEL) + 2; }));
    run->signal(SIGSTOP);
    crashAndRestartDrive(true);
    relay_.refuseHeld();
    run->signal(SIGCONT);
    const int status = run->finish();
    const std::string output = run->output();
    relay_.holdNothing();

    EXPECT_EQ(status, 1) << output;
    EXPECT_THAT(output, HasSubstr(" failed. First: "));
    std::size_t links = 0;
    for (const std::string& line : lines(output)) links += line.starts_with(base_ + "s/");
    EXPECT_GE(links, 2u) << output;
    // A file stored just before the crash whose answer never came counts as failed here, and
    // gets its link from the next run.
    EXPECT_LE(links, objects().size()) << output;

    expectAllStoredOnce(vezo(upload));
}

TEST_F(ResumeTest, AFileSavedOverWhileItIsSentIsNeverStoredMixed) {
    // A file saved over in place (the same size, other bytes, as an editor saves) while it is
    // sent, once as a multipart upload and once in one PUT. The drive is frozen as soon as it
    // spools the first bytes, so the change falls inside the transfer: more than the socket
    // buffers hold is still to be read.
    const struct {
        const char* name;
        std::int64_t size;
    } cases[] = {{"multipart.bin", 200 * MIB}, {"whole.bin", 20 * MIB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = files() / c.name;
        std::ofstream{file};
        fs::resize_file(file, static_cast<std::uintmax_t>(c.size));  // sparse: zeros

        const auto spooledBefore = spooled();
        auto run = startVezo({"upload", file.string()});
        ASSERT_TRUE(eventually([&] {
            for (const auto& [name, bytes] : spooled()) {
                if (bytes > 0 && !spooledBefore.contains(name)) return true;
            }
            return false;
        }));
        drive_->signal(SIGSTOP);
        {
            std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
            const std::string block(static_cast<std::size_t>(MIB), 'Z');
            for (std::int64_t at = 0; at < c.size; at += MIB) out.write(block.data(), MIB);
        }
        drive_->signal(SIGCONT);
        EXPECT_EQ(run->finish(), 1);
        const std::string output = run->output();
        EXPECT_THAT(output,
                    HasSubstr(std::string(c.name) + ": The file changed while it was being sent."));
        EXPECT_THAT(output, testing::Not(HasSubstr(base_ + "s/"))) << "no link";
        EXPECT_EQ(objectsOfSize(c.size), 0u);
        EXPECT_EQ(openUploads(), 0u) << "the upload of mixed parts is aborted";
        fs::remove(file);
    }
}

TEST_F(ResumeTest, AFileGoneFromAnInterruptedSetCostsTheOthersNoCopies) {
    const std::vector<std::string> upload = {"upload", files().string()};
    killOnceAFileIsStored(upload);

    // One the first run had not stored goes, once the drive is done with its last bodies.
    ASSERT_TRUE(eventually([&] { return spooled().empty(); }, 10));
    // The status counts what the drive holds, whatever the journal had written by the kill (a
    // file's record on the drive may follow its bytes by a moment).
    EXPECT_TRUE(eventually(
        [&] {
            return vezo({"status"})
                       .out.find(": " + std::to_string(objects().size()) +
                                 " of 30 files stored.") != std::string::npos;
        },
        10));
    const auto stored = objects();
    for (unsigned i = 30; i >= 1; --i) {
        const std::string name = "small" + std::to_string(i) + ".bin";
        if (stored.contains("Vezo/files/" + name)) continue;
        fs::remove(files() / name);
        break;
    }
    expectAllStoredOnce(vezo(upload));
}

TEST_F(ResumeTest, ADamagedJournalIsKeptAsideAndSaidSoBeforeAnythingIsSent) {
    const std::vector<std::string> upload = {"upload", files().string()};
    killOnceAFileIsStored(upload);
    const fs::path state = dir.path() / "state" / "nubela-vezo";
    fs::path journal;
    for (const auto& entry : fs::directory_iterator(state)) {
        if (entry.path().extension() == ".json") journal = entry.path();
    }
    ASSERT_FALSE(journal.empty());
    const std::string damaged = readFile(journal).substr(0, 40);
    std::ofstream(journal, std::ios::trunc) << damaged;
    EXPECT_THAT(vezo({"status"}).out, testing::Not(HasSubstr("Unfinished upload")));

    const auto second = vezo(upload);
    EXPECT_EQ(second.status, 0) << second.err;
    const fs::path aside = state / (journal.stem().string() + ".damaged.json");
    EXPECT_THAT(second.err, HasSubstr("vezo: cannot continue the earlier upload of these paths: "
                                      "its journal cannot be read (kept as \"" +
                                      aside.string() + "\")"));
    EXPECT_EQ(readFile(aside), damaged);
    EXPECT_EQ(lines(second.out).size(), 30u);
}

TEST_F(ResumeTest, ALostJournalCostsTheFilesNeverStoredNoCopies) {
    const std::vector<std::string> upload = {"upload", files().string()};
    const fs::path journal = journalOf({files()});
    const fs::path state = journal.parent_path();
    const auto cut = [&] {
        std::ofstream(journal, std::ios::trunc) << readFile(journal).substr(0, 40);
    };
    const struct {
        const char* how;
        std::function<void()> lose;  // after the first run was killed
        const char* said;            // what the second run says of it
        bool left = false;           // the journal is left where it was
    } cases[] = {
        {"cut short", cut, "its journal cannot be read"},
        // As for a run that could not write it at all.
        {"gone", [&] { fs::remove(journal); }, ""},
        // The run cannot use a journal at all, but still finds the keys of the paths.
        {"cut short, and it cannot be kept aside",
         [&] {
             cut();
             const fs::path aside = state / Uploader::damagedJournalName(journal.filename());
             fs::create_directories(aside / "in the way");
         },
         "its journal cannot be read (left at", true},
        {"gone with the state folder, which cannot be made again",
         [&] {
             fs::remove_all(state);
             std::ofstream{state};  // a file where the folder goes
         },
         "the journal of this upload cannot be locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        drive_.reset();
        fs::remove_all(data());
        startDrive(base_.substr(7, base_.size() - 8));
        ASSERT_EQ(vezo({"login", "--password-stdin"}, std::string(PASSWORD) + "\n").status, 0);
        fs::remove_all(dir.path() / "state");
        fs::remove_all(files());
        fs::create_directories(files());
        killOnceAFileIsStored(upload);
        c.lose();
        // The bodies the drive was taking in when the run was killed are gone or stored.
        ASSERT_TRUE(eventually([&] { return spooled().empty(); }, 10));
        const auto storedBefore = objects();

        const auto second = vezo(upload);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_THAT(second.err, HasSubstr(c.said));
        EXPECT_EQ(lines(second.out).size(), 30u);
        // Every file under its own name, byte for byte; a copy only of those stored before.
        const auto stored = objects();
        for (const auto& entry : fs::directory_iterator(files())) {
            const std::string key = "Vezo/files/" + entry.path().filename().string();
            ASSERT_TRUE(stored.contains(key)) << key;
        }
        // (A file's record on the drive may follow its bytes by a moment, so a file stored by
        // the killed run may have been missed among those stored before.)
        EXPECT_LE(stored.size() - 30, storedBefore.size() + static_cast<std::size_t>(PARALLEL));
        EXPECT_EQ(fs::exists(journal), c.left);
    }
}

TEST_F(ResumeTest, AResumedMultipartUploadOfAFileCopiedOverIsNeverStoredMixed) {
    multipartSize_ = HUGE;
    write("big.bin", HUGE, 1);
    const fs::path file = files() / "big.bin";
    const std::vector<std::string> upload = {"upload", file.string()};
    auto first = startVezo(upload);
    ASSERT_TRUE(eventually([&] { return journaledParts() > 0; }));
    first->signal(SIGKILL);
    first->finish();

    // As cp -p does: other bytes of the same size written over it, the old time set back.
    const auto modified = fs::last_write_time(file);
    write("big.bin", HUGE, 2);
    fs::last_write_time(file, modified);

    const auto second = vezo(upload);
    if (second.status == 0) {
        expectAllStoredOnce(second, "Vezo/");  // the new bytes, whole
    } else {
        EXPECT_EQ(objectsOfSize(HUGE), 0u) << second.err;
    }
}

TEST_F(ResumeTest, AResumedRunAsksAboutItsFilesInBatchesAndStopsAtOnceOnSigterm) {
    const std::vector<std::string> upload = {"upload", files().string()};
    killOnceAFileIsStored(upload);

    // Stopped while it asks the drive which files the killed run stored: the answer never comes.
    relay_.hold("/api/link");
    auto stopped = startVezo(upload);
    ASSERT_TRUE(relay_.waitForHeld(1, 60));
    const std::size_t from = drive_->output().size();
    stopped->signal(SIGTERM);
    ASSERT_TRUE(stopped->waitForOutput("✕ Stopped by SIGTERM", 30)) << stopped->output();
    EXPECT_EQ(stopped->finish(), 143);
    relay_.holdNothing();
    EXPECT_EQ(logged(" /api/upload-urls ", from), 0u) << "nothing signed after the signal";

    const std::size_t before = drive_->output().size();
    expectAllStoredOnce(vezo(upload));
    EXPECT_EQ(logged(" GET /api/link", before), 0u);
    EXPECT_LE(logged(" POST /api/links ", before), 2u) << "one check, one batch of links";
}

TEST_F(ResumeTest, ABodyDamagedOnTheWayIsSentAgainAndTheLinkServesTheFilesBytes) {
    drive_->signal(SIGTERM);
    drive_->finish();
    startDrive("127.0.0.1:0", true);
    write("small.bin", 100'000, 1);
    write("big.bin", BIG, 2);
    relay_.damage("/put/", 1);
    relay_.damage("/part/", 1);
    const auto run = vezo({"upload", files().string()});
    EXPECT_EQ(relay_.damaged(), 2u);
    EXPECT_EQ(logged(" 400 "), 2u) << drive_->output();
    expectAllStoredOnce(run);
}

TEST_F(ResumeTest, AFileWhoseBytesNeverArriveWholeFailsAndLeavesNothingStored) {
    drive_->signal(SIGTERM);
    drive_->finish();
    startDrive("127.0.0.1:0", true);
    const struct {
        const char* name;
        std::int64_t size;
        const char* target;
    } cases[] = {{"small.bin", 100'000, "/put/"}, {"big.bin", BIG, "/part/"}};
    for (const auto& c : cases) {
        write(c.name, c.size, 3);
        relay_.damage(c.target, 1000);
        const std::size_t before = relay_.damaged();
        const auto run = vezo({"upload", (files() / c.name).string()});
        EXPECT_NE(run.status, 0) << c.name;
        EXPECT_THAT(run.err, HasSubstr(std::string(c.name) + ": R2 received other bytes than "
                                                             "were read from the file"))
            << run.err;
        EXPECT_EQ(objectsOfSize(c.size), 0u) << c.name;
        EXPECT_EQ(storedParts(), 0u) << c.name;
        // Each body was sent as many times as a part may be; the parts of a large file go
        // several at once, so more of them may have been on their way.
        const std::size_t sent = relay_.damaged() - before;
        EXPECT_GE(sent, static_cast<std::size_t>(PART_RETRIES)) << c.name;
        if (c.size < BIG) {
            EXPECT_EQ(sent, static_cast<std::size_t>(PART_RETRIES));
        }
    }
}

TEST_F(ResumeTest, TwoNamesTheDriveKeysAlikeAreEachStoredWhole) {
    // "é" composed and decomposed: two files of one folder here, one name on the drive (NFC).
    // Both are large, so each opens its own upload, and neither may be handed by name the key
    // the other's upload holds.
    const std::string composed = "caf\xc3\xa9.bin";
    write(composed, BIG, 1);
    write("cafe\xcc\x81.bin", BIG, 2);

    const auto run = vezo({"upload", files().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.out).size(), 2u) << run.out;
    std::set<std::string> keys;
    std::multiset<std::string> stored;
    for (auto& [key, bytes] : objectBytes()) {
        keys.insert(key);
        stored.insert(std::move(bytes));
    }
    EXPECT_EQ(keys,
              (std::set<std::string>{"Vezo/files/" + composed, "Vezo/files/caf\xc3\xa9 (2).bin"}));
    std::multiset<std::string> local;
    for (const auto& entry : fs::directory_iterator(files())) local.insert(readFile(entry.path()));
    EXPECT_TRUE(stored == local) << "each file stored whole";
}

TEST_F(ResumeTest, AStopComesAtOnceWhateverRequestOfTheUploadTheDriveLeavesUnanswered) {
    multipartSize_ = HUGE;
    const struct {
        const char* what;
        const char* file;
        const char* held;                // the request the drive leaves unanswered
        std::function<void()> prepare;   // brings the run to it
        bool journal = true;             // the runs keep one
        bool afterStop = false;          // the request is made once the run is stopped
        const char* storedAs = nullptr;  // by the next run; the file's own name when none
    } cases[] = {
        {"asking whether the session is signed in", "first.bin", "/api/me",
         [&] { write("first.bin", MIB, 5); }},
        {"giving up the upload of a file changed since the run before", "changed.bin",
         "/api/multipart/abort",
         [&] {
             write("changed.bin", HUGE, 1);
             auto first = startVezo({"upload", (files() / "changed.bin").string()});
             ASSERT_TRUE(eventually([&] { return journaledParts() > 0; }));
             first->signal(SIGKILL);
             first->finish();
             write("changed.bin", HUGE, 2);
         }},
        // Once sent, the start is waited for a moment, as an upload opened must be known.
        {"opening an upload", "new.bin", "/api/multipart/start",
         [&] { write("new.bin", HUGE, 3); }},
        {"completing an upload", "whole.bin", "/api/multipart/complete",
         [&] { write("whole.bin", BIG, 6); }},
        // Without a journal the stopped run's upload is aborted, waited for a moment too: the
        // drive sweeps it in its time.
        {"aborting the upload of a run without a journal", "unjournaled.bin",
         "/api/multipart/abort", [&] { write("unjournaled.bin", HUGE, 4); }, false, true,
         "unjournaled (2).bin"},
    };
    std::size_t held = 0;  // by the relay so far
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        std::vector<std::string> upload = {"upload", (files() / c.file).string()};
        if (!c.journal) upload.insert(upload.begin() + 1, "--no-resume");
        const std::size_t openBefore = openUploads();
        const std::size_t startsBefore = logged(" /api/multipart/start ");
        relay_.hold(c.held);
        auto stopped = startVezo(upload);
        if (c.afterStop) {
            // Its start logged too, so that every line after the signal comes after it.
            ASSERT_TRUE(eventually([&] {
                return storedParts() > 0 && logged(" /api/multipart/start ") > startsBefore;
            }));
        } else {
            ASSERT_TRUE(relay_.waitForHeld(++held, 60));
        }
        const std::size_t from = drive_->output().size();
        stopped->signal(SIGTERM);
        ASSERT_TRUE(stopped->waitForOutput("✕ Stopped by SIGTERM", 30)) << stopped->output();
        EXPECT_EQ(stopped->finish(), 143);
        if (c.afterStop) {
            EXPECT_TRUE(relay_.waitForHeld(++held, 0)) << "the request was made";
        }
        relay_.holdNothing();
        for (const char* request : {" /api/upload-urls ", " /api/multipart/", " /api/links "}) {
            EXPECT_EQ(logged(request, from), 0u) << request << " after the signal";
        }

        // With a journal the next run knows what the stopped one had to do.
        const auto again = vezo(upload);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(openUploads(), c.journal ? 0u : openBefore + 1);
        // An upload left to the drive's sweep holds its name until then.
        const std::string key = c.storedAs ? c.storedAs : c.file;
        EXPECT_TRUE(objectBytes()["Vezo/" + key] == readFile(files() / c.file)) << key;
    }
}

TEST_F(ResumeTest, AJournalWhoseLockCannotBeMadeIsNotUsed) {
    for (unsigned i = 1; i <= 3; ++i) write("small" + std::to_string(i) + ".bin", MIB, i);
    const fs::path lock = fs::path(journalOf({files()})).replace_extension(".lock");
    fs::create_directories(lock / "in the way");

    // Held at its links, its last requests, the run is seen as it goes.
    relay_.hold("/api/link");
    auto run = startVezo({"upload", files().string()});
    ASSERT_TRUE(relay_.waitForHeld(1, 60));
    EXPECT_TRUE(run->waitForOutput("vezo: the journal of this upload cannot be locked (\"" +
                                       lock.string() + "\": Is a directory), so none is kept",
                                   30))
        << run->output();
    std::size_t journals = 0;
    for (const auto& entry : fs::directory_iterator(lock.parent_path())) {
        journals += entry.path().extension() == ".json";
    }
    EXPECT_EQ(journals, 0u);
    run->signal(SIGKILL);
    run->finish();
}

TEST_F(ResumeTest, ADriveKilledUnderTheRunMeansExitStatus4) {
    write("big.bin", BIG, 1);
    for (unsigned i = 1; i <= 3; ++i) write("small" + std::to_string(i) + ".bin", MIB, i);
    auto run = startVezo({"upload", files().string()});
    ASSERT_TRUE(eventually([&] { return !spooled().empty(); }));
    drive_->signal(SIGKILL);
    drive_->finish();
    EXPECT_EQ(run->finish(), 4) << run->output();
}

TEST_F(ResumeTest, AClientKilledMidPartLeavesNothingSpooledOnTheDrive) {
    multipartSize_ = HUGE;
    write("big.bin", HUGE, 1);
    auto run = startVezo({"upload", files().string()});
    ASSERT_TRUE(eventually([&] { return !spooled().empty(); }));
    run->signal(SIGKILL);
    run->finish();
    EXPECT_TRUE(eventually([&] { return spooled().empty(); }, 5));
    // Each part cut off is logged with its client and how long it ran.
    EXPECT_TRUE(eventually(
        [&] {
            return std::regex_search(drive_->output(),
                                     std::regex(R"(\n127\.0\.0\.1 PUT /part/\S+ aborted \d+ms\n)"));
        },
        5));
}

TEST_F(ResumeTest, AnUploadTheDriveWillNotCompleteFromTheJournalStartsAfresh) {
    multipartSize_ = HUGE;
    write("big.bin", HUGE, 1);
    const std::vector<std::string> upload = {"upload", (files() / "big.bin").string()};
    auto first = startVezo(upload);
    ASSERT_TRUE(eventually([&] { return journaledParts() > 0; }));
    first->signal(SIGKILL);
    first->finish();

    // The ETags of the parts the journal has stored are not the drive's.
    for (const auto& entry : fs::directory_iterator(dir.path() / "state" / "nubela-vezo")) {
        if (!Uploader::isJournalName(entry.path().filename().string())) continue;
        auto journal = Uploader::RunJournal::load(entry.path());
        ASSERT_TRUE(journal);
        for (auto& file : journal->files) {
            if (!file.upload) continue;
            for (auto& etag : file.upload->etags) {
                if (etag != "") etag = "\"0123456789abcdef0123456789abcdef\"";
            }
        }
        std::ofstream(entry.path(), std::ios::trunc) << Uploader::journalText(*journal);
    }
    expectAllStoredOnce(vezo(upload), "Vezo/");
}

TEST_F(ResumeTest, LoginFailsWhenTheSessionCannotBeSaved) {
    const fs::path jar = dir.path() / "data" / "nubela-vezo" / "cookies.txt";
    fs::remove(jar);
    fs::create_directories(jar);
    const auto login = vezo({"login", "--password-stdin"}, std::string(PASSWORD) + "\n");
    EXPECT_EQ(login.status, 1);
    EXPECT_THAT(login.err,
                HasSubstr("✕ Signed in, but the session could not be saved in " + jar.string()));
}

}  // namespace
