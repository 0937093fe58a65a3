// The drive against clients that send what it never asked for: bodies to paths that take none,
// heads that never end, too many headers, requests hidden in a refused body, and targets of any
// length and shape.
#include "drive/auth/throttle.h"
#include "drive/common/limits.h"
#include "main/settings.h"
#include "tests/drive/drive_fixture.h"
#include "tests/support/raw_connection.h"
#include "tests/support/set_cookie.h"

#include <gmock/gmock.h>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <thread>

namespace {

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// One request on a connection of its own, and everything the drive answers before closing it.
std::string exchange(int port, const std::string& requestLine) {
    RawConnection connection(port);
    connection.send(requestLine + "\r\nHost: x\r\nConnection: close\r\n\r\n");
    connection.finishSending();
    return connection.readToEnd();
}

// 127.0.i/250.i%250+1: a different loopback address for each of many clients.
std::string loopbackAddress(int i) {
    return "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

TEST_F(DriveTest, RefusesABodyNobodyAskedForWithoutReadingIt) {
    constexpr std::uint64_t TWO_GB = 2'000'000'000;
    const std::string chunk(1 << 20, 'x');
    long before = residentKiB();
    for (const char* request :
         {"POST /", "PUT /put/", "DELETE /x", "PATCH /", "PUT /put/Vezo/a.txt?e=1&s=forged"}) {
        RawConnection connection(server().port());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send(std::string(request) +
                                    " HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                                    "Content-Length: " +
                                    std::to_string(TWO_GB) + "\r\n\r\n"));
        // The answer comes before any of the body is sent.
        std::string head = connection.readHead();
        EXPECT_TRUE(head.starts_with("HTTP/1.1 404") || head.starts_with("HTTP/1.1 403")) << head;
        EXPECT_NE(head.find("Connection: close"), std::string::npos) << head;
        // The drive then ends the connection: the 2 GB never travel.
        std::uint64_t sent = 0;
        while (sent < TWO_GB && connection.send(chunk)) sent += chunk.size();
        EXPECT_LT(sent, TWO_GB / 20) << request;
    }
    EXPECT_LT(residentKiB() - before, 64 * 1024);
}

TEST_F(DriveTest, AnswersOthersWhileHundredsOfConnectionsTrickleTheirHeads) {
    std::vector<std::unique_ptr<RawConnection>> trickling;
    for (int i = 0; i < 300; ++i) {
        trickling.push_back(
            std::make_unique<RawConnection>(server().port(), loopbackAddress(i + 10).c_str()));
        ASSERT_TRUE(trickling.back()->connected());
        ASSERT_TRUE(trickling.back()->send("GET /api/me HTTP/1.1\r\nHost: x\r\nX-Slow: 1\r\n"));
    }
    client().set_read_timeout(5);
    auto answer = get("/api/me");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // The slow ones were open all along, and are answered once their heads end.
    for (auto* connection : {trickling.front().get(), trickling.back().get()}) {
        ASSERT_TRUE(connection->send("Connection: close\r\n\r\n"));
        EXPECT_TRUE(connection->readToEnd().starts_with("HTTP/1.1 200"));
    }
    // A head that has not come whole in time ends its connection without an answer.
    clock_.advance(drive::HEAD_SECONDS);
    EXPECT_EQ(trickling[1]->readToEnd(), "");
    EXPECT_TRUE(trickling[1]->endedByPeer());
}

TEST_F(DriveTest, RefusesHeadsWithTooManyOrTooLargeHeaders) {
    std::string many = "GET /api/me HTTP/1.1\r\nHost: x\r\n";
    for (std::size_t i = 0; i <= drive::HEADERS_MAX; ++i) {
        many += "X-Header-" + std::to_string(i) + ": 1\r\n";
    }
    std::string large = "GET /api/me HTTP/1.1\r\nHost: x\r\nX-Large: " +
                        std::string(drive::CONNECTION_MEMORY, 'a') + "\r\n";
    for (const std::string& head : {many, large}) {
        RawConnection connection(server().port());
        connection.send(head + "\r\n");
        std::string answer = connection.readToEnd();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 431") || answer.starts_with("HTTP/1.1 400"))
            << answer.substr(0, 100);
    }
    // A head within the limits is served.
    EXPECT_EQ(get("/api/me", {{"X-Header", "1"}})->status, 200);
}

TEST_F(DriveTest, AnswersARefusedUploadOnceAndNeverReadsItsBodyAsRequests) {
    std::string hidden;
    while (hidden.size() < 20 * 1024 * 1024) {
        hidden += "GET /api/me?hidden HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    RawConnection connection(server().port());
    ASSERT_TRUE(connection.connected());
    std::string head =
        "PUT /put/Vezo/a.txt?e=1&s=forged HTTP/1.1\r\nHost: x\r\n"
        "Content-Type: text/plain\r\nContent-Length: " +
        std::to_string(hidden.size()) + "\r\n\r\n";
    // Sent from a thread of its own, since the drive may stop reading at any point.
    std::thread sender([&] { connection.send(head + hidden); });
    std::string answers = connection.readToEnd();
    sender.join();
    EXPECT_EQ(countOf(answers, "HTTP/1.1 "), 1u) << answers.substr(0, 200);
    EXPECT_TRUE(answers.starts_with("HTTP/1.1 403")) << answers.substr(0, 200);
    // Only the refused upload reached the log.
    get("/api/me?after");
    std::vector<std::string> lines = logLines("127.0.0.1 GET /api/me");
    EXPECT_EQ(countOf(std::accumulate(lines.begin(), lines.end(), std::string()), "/api/me"), 1u);
}

// `count` query parameters "a=1".
std::string parameters(std::size_t count) {
    std::string query = "a=1";
    for (std::size_t i = 1; i < count; ++i) query += "&a=1";
    return query;
}

TEST_F(DriveTest, RefusesLongTargetsOnEveryRouteBeforeRoutingThem) {
    const std::string longText(30'000, 'a');
    const std::string digits(30'000, '7');
    const std::string uploadId(32, 'f');
    for (const std::string& line : {
             "GET /s/" + longText + " HTTP/1.1",
             "PUT /put/Vezo/" + longText + " HTTP/1.1",
             "PUT /part/" + uploadId + "/" + digits + " HTTP/1.1",
             "GET /api/link?key=" + longText + " HTTP/1.1",
             "POST /api/login?" + longText + " HTTP/1.1",
             "GET /" + longText + " HTTP/1.1",
             "HEAD /s/" + std::string(30'000, '/') + " HTTP/1.1",
         }) {
        std::string answer = exchange(server().port(), line);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 414"))
            << line.substr(0, 20) << answer.substr(0, 40);
    }
    // A target just within the limit is routed as usual.
    std::string routed = exchange(
        server().port(), "GET /s/" + std::string(drive::TARGET_MAX - 3, 'a') + " HTTP/1.1");
    EXPECT_TRUE(routed.starts_with("HTTP/1.1 403")) << routed.substr(0, 40);
}

TEST_F(DriveTest, AnswersTooManyParametersAtOnceRoutesNoneAndHoldsNoConnection) {
    const auto session = signIn();
    // Short targets all: the library itself gives up on the last ones.
    const std::size_t counts[] = {drive::QUERY_PARAMETERS_MAX + 1, 500, 1000, 1900};
    for (std::size_t i = 0; i < std::size(counts); ++i) {
        const std::size_t count = counts[i];
        SCOPED_TRACE(count);
        // A validly signed upload with parameters added stores nothing.
        nlohmann::json entry = signFile(session, "f" + std::to_string(count) + ".txt");
        std::string target = local(entry["url"]);
        const std::size_t signedOnes = 1 + countOf(target, "&");
        target += "&" + parameters(count - signedOnes);
        ASSERT_LT(target.size(), drive::TARGET_MAX);
        RawConnection upload(server().port());
        upload.send("PUT " + target +
                    " HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                    "Content-Length: 5\r\n\r\nbytes");
        std::string answer = upload.readToEnd();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 414")) << answer.substr(0, 40);
        // Refused before it was read whole: its method is not known.
        const std::string path = target.substr(0, target.find('?'));
        logLines("127.0.0.1 - " + path + " 414");
        EXPECT_FALSE(server().store().find(entry["key"]));

        // Each connection is ended as it is answered, before the client has read the answer: a
        // network's whole share of such requests, left open by their clients, keeps out none of
        // its next ones.
        const std::string from = loopbackAddress(100 + static_cast<int>(i));
        std::vector<std::unique_ptr<RawConnection>> refused;
        for (unsigned n = 0; n <= drive::CONNECTIONS_PER_NETWORK_MAX; ++n) {
            refused.push_back(std::make_unique<RawConnection>(server().port(), from.c_str()));
            refused.back()->send("GET /api/me?" + parameters(count) +
                                 " HTTP/1.1\r\nHost: x\r\n\r\n");
            ASSERT_TRUE(refused.back()->readHead().starts_with("HTTP/1.1 414")) << n;
        }
        RawConnection next(server().port(), from.c_str());
        next.send("GET /api/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(next.readToEnd().starts_with("HTTP/1.1 200"));
    }
    // The most parameters a target may have are routed as usual.
    std::string routed = exchange(
        server().port(), "GET /api/me?" + parameters(drive::QUERY_PARAMETERS_MAX) + " HTTP/1.1");
    EXPECT_TRUE(routed.starts_with("HTTP/1.1 200")) << routed.substr(0, 40);
}

TEST_F(DriveTest, SurvivesThousandsOfRandomRequestLines) {
    std::mt19937 random(24);
    auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const std::string methods[] = {"GET", "PUT", "POST", "HEAD", "DELETE", "OPTIONS", "G\x01T", ""};
    const std::string starts[] = {"/s/",
                                  "/put/Vezo/",
                                  "/part/" + std::string(32, '0') + "/",
                                  "/api/",
                                  "/api/link?key=",
                                  "/",
                                  "",
                                  "*",
                                  "http://x/s/"};
    const std::string versions[] = {" HTTP/1.1", " HTTP/1.0", " HTTP/9.9", "", " HTTP/1.1 x"};
    const std::string pieces[] = {"a",  "/", "//",       "%",    "%2F", "%00", "%zz",
                                  "?",  "&", "=",        "(",    ")",   "*",   ".",
                                  "..", "9", "\xc3\xa9", "\xff", " ",   "\t",  "+"};
    for (int i = 0; i < 3000; ++i) {
        std::string target = starts[below(std::size(starts))];
        // Mostly short targets, some long enough to be refused.
        std::size_t length = below(20) == 0 ? below(40'000) : below(200);
        while (target.size() < length) target += pieces[below(std::size(pieces))];
        std::string line = methods[below(std::size(methods))] + " " + target +
                           versions[below(std::size(versions))];
        std::string answer = exchange(server().port(), line);
        ASSERT_TRUE(answer.empty() || answer.starts_with("HTTP/1.")) << i << answer.substr(0, 40);
    }
    EXPECT_EQ(get("/api/me")->status, 200);
}

TEST_F(DriveTest, SignsInWhileHundredsOfSignInBodiesTrickle) {
    const std::string head =
        "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: 16000\r\n\r\n{";
    std::vector<std::unique_ptr<RawConnection>> trickling;
    for (int i = 0; i < 300; ++i) {
        trickling.push_back(
            std::make_unique<RawConnection>(server().port(), loopbackAddress(i + 10).c_str()));
        ASSERT_TRUE(trickling.back()->connected());
        ASSERT_TRUE(trickling.back()->send(head));
    }
    // Their heads are in (a request sent after them on one of their addresses is answered), and
    // none of them counts against sign-in or holds a handler.
    RawConnection after(server().port(), loopbackAddress(10).c_str());
    after.send("GET /api/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(after.readToEnd().starts_with("HTTP/1.1 200"));
    client().set_read_timeout(5);
    auto answer = post("/api/login", {{"password", PASSWORD}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // A body that does not come whole in time ends its connection without an answer.
    clock_.advance(drive::SMALL_BODY_SECONDS);
    EXPECT_EQ(trickling.front()->readToEnd(), "");
    EXPECT_TRUE(trickling.front()->endedByPeer());
}

TEST_F(DriveTest, ClosesAConnectionAsSoonAsTheClockPassesItsDeadline) {
    const struct {
        const char* waitingFor;
        std::string sent;
        // What the drive sends once the deadline is set.
        std::string awaited;
        double seconds;
    } cases[] = {
        {"its next head", "GET /api/me HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200",
         drive::HEAD_SECONDS},
        {"the rest of a small body",
         "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Content-Length: 100\r\nExpect: 100-continue\r\n\r\n",
         "HTTP/1.1 100", drive::SMALL_BODY_SECONDS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waitingFor);
        RawConnection connection(server().port());
        ASSERT_TRUE(connection.send(c.sent));
        ASSERT_TRUE(connection.readHead().starts_with(c.awaited));
        // An answered request is logged once its connection waits for the next head.
        if (c.awaited == "HTTP/1.1 200") logLines("127.0.0.1 GET /api/me 200");
        // The watcher looks as the clock moves, not on a timer of its own: the connection ends
        // well within a real second of its deadline, each time.
        connection.setReadTimeout(std::chrono::milliseconds(500));
        clock_.advance(c.seconds);
        connection.readToEnd();
        EXPECT_TRUE(connection.endedByPeer());
    }
}

TEST_F(DriveTest, UploadAddressesStoreOnceAndEndWithSignOutEverywhere) {
    auto session = signIn();
    nlohmann::json entry = signFile(session, "a.txt");
    ASSERT_EQ(put(entry["url"], "first", "text/plain")->status, 200);
    EXPECT_EQ(put(entry["url"], "again", "text/plain")->status, 409);
    ASSERT_EQ(post("/api/delete", {{"key", entry["key"]}}, session)->status, 200);
    // Used once, even with its object gone and across a restart.
    restart();
    session = signIn();
    auto replayed = put(entry["url"], "replayed", "text/plain");
    EXPECT_EQ(replayed->status, 403);
    EXPECT_EQ(bodyOf(replayed)["error"], "This upload address has been used already");

    nlohmann::json unused = signFile(session, "b.txt");
    auto started = post(
        "/api/multipart/start",
        {{"prefix", DROP_PREFIX}, {"name", "c.bin"}, {"parts", 1}, {"contentType", "text/plain"}},
        session);
    ASSERT_EQ(started->status, 200);
    ASSERT_EQ(post("/api/logout-everywhere", nlohmann::json::object(), session)->status, 200);
    EXPECT_EQ(put(unused["url"], "late", "text/plain")->status, 403);
    EXPECT_EQ(put(bodyOf(started)["urls"][0], "late part", "text/plain")->status, 403);
    // Addresses signed afterwards work.
    session = signIn();
    nlohmann::json fresh = signFile(session, "d.txt");
    EXPECT_EQ(put(fresh["url"], "fresh", "text/plain")->status, 200);
}

TEST_F(DriveTest, AUsedAddressCutShortCostsOnlyItself) {
    // What a crash or a full disk in the middle of an append leaves: a record without its end.
    {
        std::ofstream cut(dataDir() / "drive" / "used-addresses", std::ios::app);
        cut << "99999999999 cut-short-signat";
    }
    restart();
    auto session = signIn();
    nlohmann::json entry = signFile(session, "a.txt");
    ASSERT_EQ(put(entry["url"], "first", "text/plain")->status, 200);
    ASSERT_EQ(post("/api/delete", {{"key", entry["key"]}}, session)->status, 200);
    restart();
    EXPECT_EQ(put(entry["url"], "replayed", "text/plain")->status, 403);
}

TEST_F(DriveTest, StoresNothingThroughAnAddressItCannotKeepAsUsed) {
    auto session = signIn();
    nlohmann::json entry = signFile(session, "a.txt");
    const std::filesystem::path used = dataDir() / "drive" / "used-addresses";
    std::filesystem::remove(used);
    std::filesystem::create_directory(used);
    auto refused = put(entry["url"], "bytes", "text/plain");
    EXPECT_EQ(refused->status, 500);
    EXPECT_THAT(std::string(bodyOf(refused)["error"]),
                ::testing::HasSubstr("Could not keep the upload address as used"));
    EXPECT_FALSE(server().store().find(entry["key"]));

    // The address was not used up: it stores once the record can be kept.
    std::filesystem::remove(used);
    EXPECT_EQ(put(entry["url"], "bytes", "text/plain")->status, 200);
    EXPECT_TRUE(server().store().find(entry["key"]));
}

// Raises this process's limit on open files to hold both ends of a few thousand connections;
// false when the hard limit is too low.
bool roomForThousandsOfConnections() {
    constexpr rlim_t FILES_NEEDED = 5000;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < FILES_NEEDED) return false;
    files.rlim_cur = std::max(files.rlim_cur, FILES_NEEDED);
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
}

TEST_F(DriveTest, AnswersOthersWhileOneAddressOpensThousandsOfConnections) {
    if (!roomForThousandsOfConnections()) GTEST_SKIP() << "the limit on open files is too low";
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server().port(), "127.0.0.77"));
    }
    // Past its share, a connection from that address is closed at once, unanswered.
    idle.back()->send("GET /api/me HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(idle.back()->readToEnd(), "");
    RawConnection other(server().port(), "127.0.0.88");
    other.send("GET /api/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(other.readToEnd().starts_with("HTTP/1.1 200"));
}

TEST_F(DriveTest, LetsANewAddressInWhileSixteenAddressesHoldTheirWholeShareIdle) {
    if (!roomForThousandsOfConnections()) GTEST_SKIP() << "the limit on open files is too low";
    // Every connection the drive takes: each address's whole share, each seen through an answer
    // and left open, idle.
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (unsigned i = 0; i < drive::CONNECTIONS_MAX; ++i) {
        std::string from = "127.0.0." + std::to_string(i % 16 + 1);
        flood.push_back(std::make_unique<RawConnection>(server().port(), from.c_str()));
        ASSERT_TRUE(flood.back()->send("GET /api/me HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(flood.back()->readHead().starts_with("HTTP/1.1 200")) << i;
    }
    RawConnection newcomer(server().port(), "127.0.0.17");
    newcomer.send("GET /api/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(newcomer.readToEnd().starts_with("HTTP/1.1 200"));
    // The connection idle longest made room.
    flood.front()->readToEnd();
    EXPECT_TRUE(flood.front()->endedByPeer());
}

// The status of a sign-in with the password, sent from the address with the cookies given.
int signInFrom(int port, const std::string& from, const std::string& password,
               const std::string& cookies = "") {
    std::string body = nlohmann::json{{"password", password}}.dump();
    RawConnection connection(port, from.c_str());
    connection.send("POST /api/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                    (cookies.empty() ? "" : "Cookie: " + cookies + "\r\n") +
                    "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string answer = connection.readToEnd();
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// The device mark ("vezo_device=…") a sign-in answer hands out.
std::string markOf(const httplib::Result& signIn) {
    EXPECT_EQ(signIn->status, 200);
    std::string mark = cookiePair(*signIn, "vezo_device");
    if (mark.empty()) ADD_FAILURE() << "no device mark";
    return mark;
}

// Wrong passwords from 30 addresses, past what all networks together may send.
void guessingFlood(int port) {
    for (int i = 0; i < 150; ++i) signInFrom(port, loopbackAddress(i % 30 + 10), "guess");
}

TEST_F(DriveTest, LetsAKnownDeviceSignInThroughAGuessingFlood) {
    std::string mark = markOf(post("/api/login", {{"password", PASSWORD}}));
    ASSERT_FALSE(mark.empty());

    guessingFlood(server().port());
    // Everyone else is refused for a while now, the owner's own network too...
    EXPECT_EQ(signInFrom(server().port(), "127.0.0.1", PASSWORD), 429);
    // ...but not the device that signed in before, nor with a forged mark.
    EXPECT_EQ(signInFrom(server().port(), "127.0.0.1", PASSWORD, mark), 200);
    EXPECT_EQ(signInFrom(server().port(), "127.0.0.1", PASSWORD, "vezo_device=a.b"), 429);
    // A mark tossed in before the owner's hides nothing.
    EXPECT_EQ(signInFrom(server().port(), "127.0.0.1", PASSWORD, "vezo_device=junk; " + mark), 200);
}

TEST_F(DriveTest, DeviceMarksEndWithTheirTimeAndWithSignOutEverywhere) {
    std::string old = markOf(post("/api/login", {{"password", PASSWORD}}));
    clock_.advance(drive::DEVICE_MARK_SECONDS - 1);
    auto second = post("/api/login", {{"password", PASSWORD}});
    std::string recent = markOf(second);
    httplib::Headers session = {{"Cookie", cookiePair(*second, "vezo_session")}};
    clock_.advance(1);

    guessingFlood(server().port());
    EXPECT_EQ(signInFrom(server().port(), "127.0.0.1", PASSWORD, old), 429);
    EXPECT_EQ(signInFrom(server().port(), "127.0.0.1", PASSWORD, recent), 200);
    ASSERT_EQ(post("/api/logout-everywhere", nlohmann::json::object(), session)->status, 200);
    EXPECT_EQ(signInFrom(server().port(), "127.0.0.1", PASSWORD, recent), 429);
}

TEST_F(DriveTest, AStolenMarksGuessesLockOutNeitherItsOwnerNorTheMark) {
    std::string mark = markOf(post("/api/login", {{"password", PASSWORD}}));
    for (int i = 0; i < drive::REFUSE_AFTER_FAILURES + 5; ++i) {
        EXPECT_NE(signInFrom(server().port(), "127.0.0.9", "guess", mark), 200);
    }
    EXPECT_EQ(signInFrom(server().port(), "127.0.0.1", PASSWORD, mark), 200);
    EXPECT_EQ(signInFrom(server().port(), "127.0.0.1", PASSWORD), 200);
    // The thief's own network pays for the guesses past what the mark allowed.
    EXPECT_EQ(signInFrom(server().port(), "127.0.0.9", PASSWORD), 429);
}

TEST_F(DriveTest, AnswersOthersAtOnceWhileHundredsOfPasswordsAreChecked) {
    // At the shipped cost, a check takes a noticeable time and much memory.
    hashCost_ = drive::HashCost::Interactive;
    restart("a slower password");
    auto session = signIn("a slower password");
    std::vector<std::unique_ptr<RawConnection>> guesses;
    const std::string body = nlohmann::json{{"password", "wrong"}}.dump();
    for (int i = 0; i < 300; ++i) {
        guesses.push_back(
            std::make_unique<RawConnection>(server().port(), loopbackAddress(i % 30 + 10).c_str()));
        guesses.back()->send(
            "POST /api/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Checked one at a time, these would hold every handler thread for minutes.
    auto files = get("/api/files", session);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->status, 200);

    std::map<int, int> statuses;
    bool retryAfter = false;
    for (auto& guess : guesses) {
        std::string answer = guess->readToEnd();
        ASSERT_GT(answer.size(), 12u);
        ++statuses[std::stoi(answer.substr(9, 3))];
        retryAfter = retryAfter || answer.find("Retry-After: 1\r\n") != std::string::npos;
    }
    // Those past the checks in flight were answered "busy" at once, and told when to come back.
    EXPECT_GT(statuses[503], 0);
    EXPECT_TRUE(retryAfter);
    EXPECT_EQ(statuses[200], 0);
    EXPECT_EQ(statuses[401] + statuses[429] + statuses[503], 300);
}

TEST_F(DriveTest, KeepsTheOwnerSignedInPastCookiesTossedInBeforeTheirs) {
    std::string session = signIn().begin()->second;
    // What a page on another port of the host, or below the drive's path, can set, sent as it
    // is, close to the head's limit of lines: an HTTP client adds headers of its own, as many as
    // its version likes, and may send those of one name in any order (cpp-httplib 0.18 does).
    std::string head = "GET /api/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    for (int i = 0; i < 95; ++i) {
        head += "Cookie: vezo_session=unknown" + std::to_string(i) + "\r\n";
    }
    head += "Cookie: " + session + "\r\n\r\n";
    RawConnection connection(server().port());
    connection.send(head);
    connection.finishSending();
    const std::string answer = connection.readToEnd();
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 "));
    EXPECT_EQ(nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4))["authed"], true);
    EXPECT_EQ(bodyOf(get("/api/me", {{"Cookie", "vezo_session=junk; a=1; " + session}}))["authed"],
              true);
    EXPECT_EQ(bodyOf(get("/api/me", {{"Cookie", "vezo_session=junk"}}))["authed"], false);
}

TEST_F(DriveTest, SignsNamesThatLookAlikeAsOne) {
    auto session = signIn();
    // "é" composed, and as "e" with a combining acute accent.
    std::string composed = storeFile(session, "caf\u00e9.txt", "one");
    EXPECT_EQ(composed, "Vezo/caf\u00e9.txt");
    EXPECT_EQ(signFile(session, "cafe\u0301.txt")["key"], "Vezo/caf\u00e9 (2).txt");
}

TEST_F(DriveTest, ASessionHoldsABoundedNumberOfNamesUntilItsFilesAreStored) {
    share_.keys = 3;
    restart();
    const auto session = signIn();
    const auto sign = [&](const httplib::Headers& who, std::vector<std::string> names) {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& name : names)
            files.push_back({{"name", name}, {"contentType", "text/plain"}});
        return post("/api/upload-urls", {{"prefix", DROP_PREFIX}, {"files", files}}, who);
    };
    auto first = sign(session, {"a.txt", "b.txt"});
    ASSERT_EQ(first->status, 200);
    auto started = post(
        "/api/multipart/start",
        {{"prefix", DROP_PREFIX}, {"name", "c.bin"}, {"parts", 1}, {"contentType", "text/plain"}},
        session);
    ASSERT_EQ(started->status, 200);

    // Full: a file more, or a multipart upload more, is refused, and holds nothing.
    auto refused = sign(session, {"d.txt"});
    EXPECT_EQ(refused->status, 429);
    EXPECT_EQ(bodyOf(refused)["error"],
              "This sign-in holds the names of 3 files not sent yet, the most it may; send "
              "those first");
    EXPECT_EQ(post("/api/multipart/start",
                   {{"prefix", DROP_PREFIX},
                    {"name", "e.bin"},
                    {"parts", 1},
                    {"contentType", "text/plain"}},
                   session)
                  ->status,
              429);
    // Another sign-in has a share of its own.
    EXPECT_EQ(sign(signIn(), {"d.txt"})->status, 200);

    // A stored file, and an upload given up, free their names; a request that does not fit is
    // refused whole.
    ASSERT_EQ(put(bodyOf(first)["files"][0]["url"], "a", "text/plain")->status, 200);
    EXPECT_EQ(sign(session, {"f.txt", "g.txt"})->status, 429);
    EXPECT_EQ(sign(session, {"f.txt"})->status, 200);
    ASSERT_EQ(
        post("/api/multipart/abort",
             {{"key", bodyOf(started)["key"]}, {"uploadId", bodyOf(started)["uploadId"]}}, session)
            ->status,
        200);
    EXPECT_EQ(sign(session, {"g.txt"})->status, 200);
    EXPECT_EQ(sign(session, {"h.txt"})->status, 429);

    // Names whose addresses expired are free again.
    clock_.advance(drive::PUT_ADDRESS_SECONDS);
    EXPECT_EQ(sign(session, {"h.txt", "i.txt", "j.txt"})->status, 200);
}

}  // namespace
