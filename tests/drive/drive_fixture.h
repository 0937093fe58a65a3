#pragma once

#include "drive/app/drive_server.h"
#include "drive/auth/password.h"
#include "platform/clock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Time that moves only when a test moves it; sleeping moves it too, and is recorded. Each move
// is told to the clock's listeners before advance() returns, so the drive's deadlines are seen
// at once, with no real time spent.
class FakeClock final : public platform::Clock {
  public:
    double now() const override { return now_.load(); }
    void sleep(double seconds) const override;
    void advance(double seconds) const;
    std::vector<double> sleeps() const;
    void listen(platform::ClockListener& listener) const override;
    void unlisten(platform::ClockListener& listener) const override;

  private:
    mutable std::atomic<double> now_{1'800'000'000.0};
    mutable std::mutex mutex_;
    mutable std::vector<double> sleeps_;
    // Held while they are told, so that unlisten() returns only once a listener is told no more.
    mutable std::mutex listenersMutex_;
    mutable std::set<platform::ClockListener*> listeners_;
};

// The password every test drive is started with.
inline constexpr const char* PASSWORD = "correct horse";

// A real vezo-drive on 127.0.0.1 (any free port) over a fresh data folder, with a fake clock,
// and an HTTP client for it.
class DriveTest : public ::testing::Test {
  protected:
    DriveTest();
    ~DriveTest() override;

    // Stops the drive and starts a new one over the same data folder, with the password it had
    // or a new one.
    void restart(const std::string& password = "");
    // Stops the drive; restart() starts it again on the same port.
    void stop();

    httplib::Client& client() { return *client_; }
    drive::DriveServer& server() { return *server_; }
    const std::filesystem::path& dataDir() const { return data_.path(); }
    // The log so far, once a line starting with `awaited` is in it (the drive logs a request
    // just after answering it).
    std::vector<std::string> logLines(const std::string& awaited) const;

    // A "Cookie" header of a fresh session.
    httplib::Headers signIn(const std::string& password = PASSWORD);
    // POSTs the body as JSON; `headers` typically carries the session cookie.
    httplib::Result post(const std::string& path, const nlohmann::json& body,
                         const httplib::Headers& headers = {});
    httplib::Result get(const std::string& path, const httplib::Headers& headers = {});
    // The path and query of an address on this drive, as a client would send them.
    std::string local(const std::string& url) const;
    // PUTs bytes to a signed address. Without a `contentType`, the client sends "text/plain"
    // for a body and no type for an empty one.
    httplib::Result put(const std::string& url, const std::string& bytes,
                        const std::string& contentType = "", httplib::Headers headers = {});

    // Signs one file for upload and returns the answer's entry.
    nlohmann::json signFile(const httplib::Headers& session, const std::string& name,
                            const std::string& contentType = "text/plain");
    // Stores bytes under DROP_PREFIX + name and returns the key the drive chose.
    std::string storeFile(const httplib::Headers& session, const std::string& name,
                          const std::string& bytes, const std::string& contentType = "text/plain");
    // A share link for the key.
    std::string linkTo(const httplib::Headers& session, const std::string& key,
                       const std::string& inlineParam = "1");

    FakeClock clock_;
    // What a session may hold, from the next restart on.
    drive::SessionShare share_;
    // What a new password is hashed at, from the next restart with one on.
    drive::HashCost hashCost_ = drive::HashCost::Minimal;

  private:
    void start(int port);

    TempDir data_;
    std::string password_ = PASSWORD;
    int port_ = 0;
    mutable std::mutex logMutex_;
    mutable std::condition_variable logged_;
    std::vector<std::string> log_;
    std::unique_ptr<drive::DriveServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

nlohmann::json bodyOf(const httplib::Result& result);
