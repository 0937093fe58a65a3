#include "tests/drive/drive_fixture.h"

#include "drive/auth/password.h"
#include "main/settings.h"
#include "platform/xdg.h"
#include "tests/support/set_cookie.h"

#include <algorithm>
#include <chrono>

void FakeClock::sleep(double seconds) const {
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(seconds);
    }
    advance(seconds);
}

void FakeClock::advance(double seconds) const {
    std::lock_guard lock(listenersMutex_);
    now_.store(now_.load() + seconds);
    for (platform::ClockListener* listener : listeners_) listener->clockMoved();
}

void FakeClock::listen(platform::ClockListener& listener) const {
    std::lock_guard lock(listenersMutex_);
    listeners_.insert(&listener);
}

void FakeClock::unlisten(platform::ClockListener& listener) const {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(&listener);
}

std::vector<double> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

DriveTest::DriveTest() { start(0); }

// The client's connection closes before the server stops, and the server goes while the log, its
// mutex and the clock it was given still exist.
DriveTest::~DriveTest() {
    client_.reset();
    server_.reset();
}

void DriveTest::start(int port) {
    drive::DriveConfig config;
    config.dataDir = data_.path() / "drive";
    platform::ensurePrivateDir(config.dataDir);
    // Hashing at the shipped cost takes a noticeable time; the checks are the same.
    config.passwordHash =
        drive::keptPasswordHash(config.dataDir / drive::PASSWORD_HASH_FILE, password_, hashCost_);
    config.clock = &clock_;
    config.port = port;
    config.threads = 16;
    config.share = share_;
    config.log = [this](const std::string& line) {
        {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        }
        logged_.notify_all();
    };
    server_ = std::make_unique<drive::DriveServer>(std::move(config));
    server_->start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
}

void DriveTest::restart(const std::string& password) {
    if (!password.empty()) password_ = password;
    // On the same port, since the addresses handed out before name it.
    stop();
    start(port_);
}

void DriveTest::stop() {
    if (!server_) return;
    port_ = server_->port();
    client_.reset();
    server_.reset();
}

std::vector<std::string> DriveTest::logLines(const std::string& awaited) const {
    std::unique_lock lock(logMutex_);
    // The condition is tested before any waiting, so a line already logged returns at once. The 30
    // seconds are real time, not the fake clock's; when they run out the test is marked failed and
    // the log is still returned.
    bool found = logged_.wait_for(lock, std::chrono::seconds(30), [&] {
        return std::any_of(log_.begin(), log_.end(),
                           [&](const std::string& line) { return line.starts_with(awaited); });
    });
    EXPECT_TRUE(found) << "no log line starts with " << awaited;
    return log_;
}

httplib::Headers DriveTest::signIn(const std::string& password) {
    auto result = post("/api/login", {{"password", password}});
    EXPECT_TRUE(result && result->status == 200);
    return {{"Cookie", result ? cookiePair(*result, "vezo_session") : ""}};
}

httplib::Result DriveTest::post(const std::string& path, const nlohmann::json& body,
                                const httplib::Headers& headers) {
    return client().Post(path.c_str(), headers, body.dump(), "application/json");
}

httplib::Result DriveTest::get(const std::string& path, const httplib::Headers& headers) {
    return client().Get(path.c_str(), headers);
}

std::string DriveTest::local(const std::string& url) const {
    // The base is expected to end in a slash, which is cut off with it and put back in front. An
    // address shorter than the base, such as the empty one linkTo gives on failure, fails the
    // check and then makes the second substr throw.
    const std::string& base = server_->publicUrl();
    EXPECT_EQ(url.substr(0, base.size()), base) << url;
    return "/" + url.substr(base.size());
}

httplib::Result DriveTest::put(const std::string& url, const std::string& bytes,
                               const std::string& contentType, httplib::Headers headers) {
    // Given as a header, since the client library makes up a type for a body without one.
    if (!contentType.empty()) headers.emplace("Content-Type", contentType);
    return client().Put(local(url).c_str(), headers, bytes.data(), bytes.size(), "");
}

nlohmann::json DriveTest::signFile(const httplib::Headers& session, const std::string& name,
                                   const std::string& contentType) {
    auto answer =
        post("/api/upload-urls",
             {{"prefix", DROP_PREFIX}, {"files", {{{"name", name}, {"contentType", contentType}}}}},
             session);
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    // One file was asked for, so its entry is the first. After a failed request this yields a null
    // value, because indexing a non-const json creates what is missing.
    return bodyOf(answer)["files"][0];
}

std::string DriveTest::storeFile(const httplib::Headers& session, const std::string& name,
                                 const std::string& bytes, const std::string& contentType) {
    nlohmann::json entry = signFile(session, name, contentType);
    // Sends the type from the drive's answer, not the one asked for, so the upload matches what
    // was signed.
    auto stored = put(entry["url"], bytes, entry["contentType"]);
    EXPECT_TRUE(stored && stored->status == 200)
        << (stored ? stored->body : to_string(stored.error()));
    return entry["key"];
}

std::string DriveTest::linkTo(const httplib::Headers& session, const std::string& key,
                              const std::string& inlineParam) {
    // The client escapes these parameters, so the key is passed plain here.
    httplib::Params params{{"key", key}, {"inline", inlineParam}, {"days", "7"}};
    auto answer = client().Get("/api/link", params, session);
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return bodyOf(answer).value("url", "");
}

nlohmann::json bodyOf(const httplib::Result& result) {
    if (!result) return nlohmann::json::object();
    // With exceptions turned off, text that is not JSON gives a discarded value. It becomes an
    // empty object, as a failed request does, so callers can look up fields without checking
    // first.
    auto body = nlohmann::json::parse(result->body, nullptr, false);
    return body.is_discarded() ? nlohmann::json::object() : body;
}
