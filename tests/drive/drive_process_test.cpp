// The vezo-drive program itself: what its environment shows, signing out everywhere, and what
// it keeps when it is killed in the middle of uploads.
#include "main/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/set_cookie.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* PASSWORD = "process password";

// vezo-drive on a free port of 127.0.0.1 over the data folder.
class DriveProcess {
  public:
    // Port 0 lets the system pick a free port, so the real one is known only from the line the
    // program prints once it serves. If that line does not come, the test is marked failed and
    // port_ stays 0.
    explicit DriveProcess(const fs::path& dataDir,
                          const std::map<std::string, std::string>& env = {})
        : process_({VEZO_DRIVE, "--listen", "127.0.0.1:0", "--data", dataDir.string()},
                   withPassword(env)) {
        bool started = process_.waitForOutput("vezo-drive: serving ", 60);
        std::smatch match;
        std::string output = process_.output();
        static const std::regex serving(R"(serving http://127\.0\.0\.1:([0-9]+)/)");
        if (!started || !std::regex_search(output, match, serving)) {
            // GoogleTest's ASSERT macros cannot be used in a constructor, so the failure is only
            // recorded and the test body still runs on.
            ADD_FAILURE() << "the drive did not start: " << output;
            return;
        }
        port_ = std::stoi(match[1]);
    }

    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }
    // SIGKILL cannot be caught, so the drive gets no chance to flush or tidy up. finish() comes
    // before the return because the tests open the same data folder again right afterwards.
    void kill() {
        ::kill(process_.pid(), SIGKILL);
        process_.finish();
    }
    // The orderly end, by SIGTERM. It hands back the exit status, which the tests expect to be 0.
    int stop() {
        ::kill(process_.pid(), SIGTERM);
        return process_.finish();
    }

    // The Cookie header of a fresh session; empty when the drive refused or did not answer.
    std::string signIn() const {
        httplib::Client client("127.0.0.1", port_);
        auto answer =
            client.Post("/api/login", json{{"password", PASSWORD}}.dump(), "application/json");
        // An httplib result is false when no answer came, so it has to be tested before its status
        // is read.
        if (!answer || answer->status != 200) return "";
        return cookiePair(*answer, "vezo_session");
    }

    // The cookie becomes a default header, so each request made through this client carries the
    // session.
    std::unique_ptr<httplib::Client> client(const std::string& cookie) const {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client->set_default_headers({{"Cookie", cookie}});
        return client;
    }

  private:
    static std::map<std::string, std::string> withPassword(std::map<std::string, std::string> env) {
        // emplace leaves an entry that is already there, so a password given by the caller wins
        // over PASSWORD; signIn() would still send PASSWORD.
        env.emplace("VEZO_DRIVE_PASSWORD", PASSWORD);
        return env;
    }

    ChildProcess process_;
    int port_ = 0;
};

std::string pathOf(const std::string& url) {
    std::size_t host = url.find("://");
    return url.substr(url.find('/', host + 3));
}

// False means signed out, but also no answer or an answer without "authed". A body that is not
// JSON throws.
bool authed(httplib::Client& client) {
    auto me = client.Get("/api/me");
    return me && json::parse(me->body).value("authed", false);
}

TEST(DriveProcess, KeepsNoSecretInItsEnvironmentAndSignsOutEverywhere) {
    TempDir data;
    auto drive = std::make_unique<DriveProcess>(
        data.path(), std::map<std::string, std::string>{{"AWS_SECRET_ACCESS_KEY", "aws-hidden"}});
    // On Linux this file holds the environment the process was started with, as NUL-separated
    // entries, hence the binary read.
    std::ifstream in("/proc/" + std::to_string(drive->pid()) + "/environ", std::ios::binary);
    std::string environment((std::istreambuf_iterator<char>(in)), {});
    // A file that could not be opened reads as an empty string, in which no secret would be found
    // either; this keeps the two checks below from passing for that reason.
    EXPECT_FALSE(environment.empty());
    EXPECT_EQ(environment.find(PASSWORD), std::string::npos);
    EXPECT_EQ(environment.find("aws-hidden"), std::string::npos);

    std::string cookie = drive->signIn();
    // Shows that the cookie did work, so that its refusal at the end of the test means something.
    ASSERT_TRUE(authed(*drive->client(cookie)));
    // Not while the drive runs: its sessions live in its memory.
    RunResult refused =
        runProgram({VEZO_DRIVE, "--data", data.path().string(), "--sign-out-everywhere"}, {});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("Another vezo-drive is using the data folder"), std::string::npos)
        << refused.output;
    // The drive must have ended before the next command, which is refused while another one uses
    // the folder.
    EXPECT_EQ(drive->stop(), 0);

    RunResult done =
        runProgram({VEZO_DRIVE, "--data", data.path().string(), "--sign-out-everywhere"}, {});
    EXPECT_EQ(done.status, 0) << done.output;
    // The new process is started before the old object is destroyed, which works only because the
    // old drive was stopped above. The cookie tried next is the one the first process gave out.
    drive = std::make_unique<DriveProcess>(data.path());
    EXPECT_FALSE(authed(*drive->client(cookie)));
}

TEST(DriveProcess, WillNotStartWhereItCannotKeepUsedUploadAddresses) {
    TempDir data;
    // A folder stands where the drive wants a file of that name, so it cannot open it.
    fs::create_directories(data.path() / "used-addresses");
    ChildProcess drive({VEZO_DRIVE, "--listen", "127.0.0.1:0", "--data", data.path().string()},
                       {{"VEZO_DRIVE_PASSWORD", PASSWORD}});
    // This prefix begins the serving message as well as an error, so the wait ends whichever way
    // the start goes.
    ASSERT_TRUE(drive.waitForOutput("vezo-drive: ", 60)) << drive.output();
    // Ends a drive that started after all, so that finish() need not wait on it; such a drive
    // would then miss the exit status of 1 expected next.
    drive.signal(SIGTERM);
    EXPECT_EQ(drive.finish(), 1);
    EXPECT_NE(drive.output().find("Cannot keep used upload addresses in " +
                                  (data.path() / "used-addresses").string() +
                                  ": it is not a file; move it out of the way"),
              std::string::npos)
        << drive.output();
}

// Uploads of known bytes, from several threads, until the drive stops answering. An upload is
// acknowledged once its last answer (the PUT, or the complete) said so.
class UploadLoad {
  public:
    // The workers count as running from here on, so a wait begun before run() does not end at once.
    UploadLoad(const DriveProcess& drive, std::string cookie, int uploads, int threads,
               unsigned seed)
        : drive_(drive),
          cookie_(std::move(cookie)),
          remaining_(uploads),
          random_(seed),
          threads_(threads),
          running_(threads) {}

    // Blocks until every worker has ended, so a caller that wants to kill the drive meanwhile runs
    // it on a thread of its own.
    void run() {
        std::vector<std::thread> workers;
        for (int i = 0; i < threads_; ++i) workers.emplace_back([this] { work(); });
        for (std::thread& worker : workers) worker.join();
    }

    // Waits until `count` uploads are acknowledged or every upload has ended.
    void waitForAcknowledged(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The second condition ends the wait when the workers stop early, as they do after a
        // failed upload; otherwise it could last for ever.
        changed_.wait(lock, [&] { return acknowledged_.size() >= count || running_ == 0; });
    }

    // Bytes sent for every key the drive handed out; those acknowledged.
    std::map<std::string, std::string> sent;
    // Handed out without the lock, so it is to be read, like sent, only after run() has returned.
    const std::map<std::string, std::string>& acknowledged() const { return acknowledged_; }

  private:
    struct Plan {
        bool multipart;
        std::vector<std::string> parts;
    };

    // The counter and the generator are used under one lock, so a seed gives the same sequence of
    // plans whichever worker takes each.
    std::optional<Plan> nextPlan() {
        std::lock_guard lock(mutex_);
        if (remaining_ == 0) return std::nullopt;
        --remaining_;
        Plan plan{random_() % 3 == 0, {}};
        // A multipart plan has 2 to 4 parts, a direct one a single part.
        std::size_t count = plan.multipart ? 2 + random_() % 3 : 1;
        for (std::size_t i = 0; i < count; ++i) {
            // From 1 byte to 512 KiB, never empty.
            std::string part(1 + random_() % (512 * 1024), '\0');
            for (char& c : part) c = static_cast<char>('a' + random_() % 26);
            plan.parts.push_back(std::move(part));
        }
        return plan;
    }

    void work() {
        auto client = drive_.client(cookie_);
        while (auto plan = nextPlan()) {
            std::string whole;
            for (const std::string& part : plan->parts) whole += part;
            std::optional<std::string> key =
                plan->multipart ? multipart(*client, *plan, whole) : direct(*client, whole);
            // A missing answer and any status but 200 both end this worker.
            if (!key) break;  // the drive has gone
            // The lock is released at the end of each pass, before nextPlan() takes the same mutex
            // again.
            std::lock_guard lock(mutex_);
            acknowledged_[*key] = whole;
            changed_.notify_all();
        }
        // Reached by both ways out of the loop, so the last worker to end always wakes the waiting
        // thread.
        std::lock_guard lock(mutex_);
        --running_;
        changed_.notify_all();
    }

    // Called before any bytes are sent: the drive may store an object and be killed before it
    // answers, and that object must still be found in sent when it is listed later.
    void handedOut(const std::string& key, const std::string& bytes) {
        std::lock_guard lock(mutex_);
        sent[key] = bytes;
    }

    std::optional<std::string> direct(httplib::Client& client, const std::string& bytes) {
        json files = {{{"name", "same.bin"}, {"contentType", "application/octet-stream"}}};
        auto signing =
            client.Post("/api/upload-urls", json{{"prefix", "Crash/"}, {"files", files}}.dump(),
                        "application/json");
        if (!signing || signing->status != 200) return std::nullopt;
        json entry = json::parse(signing->body)["files"][0];
        handedOut(entry["key"], bytes);
        // A client without the session cookie, so the PUT has only the address it was given to go
        // by.
        httplib::Client bare("127.0.0.1", drive_.port());
        auto put = bare.Put(pathOf(entry["url"]), bytes, "application/octet-stream");
        if (!put || put->status != 200) return std::nullopt;
        return entry["key"].get<std::string>();
    }

    std::optional<std::string> multipart(httplib::Client& client, const Plan& plan,
                                         const std::string& bytes) {
        auto start = client.Post("/api/multipart/start",
                                 json{{"prefix", "Crash/"},
                                      {"name", "same.zip"},
                                      {"parts", plan.parts.size()},
                                      {"contentType", "application/zip"}}
                                     .dump(),
                                 "application/json");
        if (!start || start->status != 200) return std::nullopt;
        json upload = json::parse(start->body);
        handedOut(upload["key"], bytes);
        httplib::Client bare("127.0.0.1", drive_.port());
        json parts = json::array();
        for (std::size_t i = 0; i < plan.parts.size(); ++i) {
            auto put = bare.Put(pathOf(upload["urls"][i]), plan.parts[i], "");
            if (!put || put->status != 200) return std::nullopt;
            // Part numbers start at 1 while the index starts at 0; the ETag is the one the drive
            // answered for that part.
            parts.push_back({{"partNumber", i + 1}, {"etag", put->get_header_value("ETag")}});
        }
        auto done = client.Post(
            "/api/multipart/complete",
            json{{"key", upload["key"]}, {"uploadId", upload["uploadId"]}, {"parts", parts}}.dump(),
            "application/json");
        // Parts that were all accepted do not count as acknowledged until this answer has come.
        if (!done || done->status != 200) return std::nullopt;
        return upload["key"].get<std::string>();
    }

    const DriveProcess& drive_;
    std::string cookie_;
    int remaining_;
    std::mt19937 random_;
    // Guards sent, acknowledged_, remaining_, random_ and running_.
    std::mutex mutex_;
    std::condition_variable changed_;
    const int threads_;
    int running_;
    std::map<std::string, std::string> acknowledged_;
};

// Every listed object holds exactly the bytes sent for its key, and every acknowledged one is
// listed and served whole.
void expectNothingLostOrHalfWritten(const DriveProcess& drive,
                                    const std::map<std::string, std::string>& sent,
                                    const std::map<std::string, std::string>& acknowledged) {
    // A fresh session, since those of the killed process were in its memory.
    auto client = drive.client(drive.signIn());
    auto listing = client->Get("/api/files?prefix=Crash%2F");
    ASSERT_TRUE(listing && listing->status == 200);
    std::map<std::string, std::int64_t> listed;
    json files = json::parse(listing->body)["files"];
    for (const json& file : files) listed[file["key"]] = file["size"];
    for (const auto& [key, bytes] : acknowledged) {
        EXPECT_TRUE(listed.contains(key)) << key << " was acknowledged and is gone";
    }
    // Walks what is listed rather than what was sent: an upload without acknowledgement may be
    // missing, but if it is listed it must be whole.
    for (const auto& [key, size] : listed) {
        auto it = sent.find(key);
        ASSERT_NE(it, sent.end()) << key;
        auto link =
            client->Get("/api/link?key=" + httplib::detail::encode_query_param(key) + "&days=1");
        ASSERT_TRUE(link && link->status == 200) << key;
        auto served = client->Get(pathOf(json::parse(link->body)["url"]));
        ASSERT_TRUE(served && served->status == 200) << key;
        EXPECT_EQ(size, static_cast<std::int64_t>(it->second.size())) << key;
        // Compared inside EXPECT_TRUE so that a failure does not print both bodies, which can
        // reach 4 x 512 KiB = 2 MiB each.
        EXPECT_TRUE(served->body == it->second) << key << " is not what was sent";
    }
}

TEST(DriveProcess, KeepsEveryAcknowledgedUploadWhenKilled) {
    TempDir data;
    // The fixed seed repeats the plans and the kill targets, but not the timing of the threads.
    std::mt19937 random(20261216);
    // Both maps grow over all rounds on one data folder, so each restart is also checked for the
    // uploads of earlier rounds.
    std::map<std::string, std::string> sent;
    std::map<std::string, std::string> acknowledged;
    constexpr int ROUNDS = 4;
    constexpr int UPLOADS = 25;
    for (int round = 0; round < ROUNDS; ++round) {
        DriveProcess drive(data.path());
        std::string cookie = drive.signIn();
        ASSERT_FALSE(cookie.empty());
        UploadLoad load(drive, cookie, UPLOADS, 6, random());
        std::thread uploads([&] { load.run(); });
        // Killed after a random number of acknowledged uploads, with others in flight.
        load.waitForAcknowledged(3 + random() % (UPLOADS - 8));
        // The wait above aims at 3 + (0 to 16), so 3 to 19 of the 25 uploads, which leaves at
        // least six beyond the target.
        drive.kill();
        // The workers end by themselves once their requests fail; only after this join may the
        // maps of load be read.
        uploads.join();
        for (const auto& [key, bytes] : load.sent) sent[key] = bytes;
        for (const auto& [key, bytes] : load.acknowledged()) acknowledged[key] = bytes;

        DriveProcess restarted(data.path());
        expectNothingLostOrHalfWritten(restarted, sent, acknowledged);
        EXPECT_EQ(restarted.stop(), 0);
        // An ASSERT in the helper returns from the helper alone, so the failure is looked for
        // here.
        if (::testing::Test::HasFailure()) break;
    }
    // Guards against a run that proved little: 4 rounds x 3 is 12, so at least 13 uploads must
    // have been acknowledged.
    EXPECT_GT(acknowledged.size(), static_cast<std::size_t>(ROUNDS * 3));
}

}  // namespace
