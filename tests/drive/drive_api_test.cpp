// The drive's JSON API over real HTTP: sessions, sign-in throttling, signing and links.
#include "tests/drive/drive_fixture.h"

#include "drive/auth/throttle.h"
#include "drive/common/limits.h"
#include "main/settings.h"
#include "tests/support/set_cookie.h"

#include <gmock/gmock.h>

#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The requests carry an empty object, which lacks the fields these calls need. The answer is still
// 401 and not 400, so the session is checked before the content.
TEST_F(DriveTest, RefusesEveryApiCallButMeAndLoginWithoutASession) {
    EXPECT_EQ(bodyOf(get("/api/me")), json({{"authed", false}}));
    const char* posts[] = {"/api/upload-urls",
                           "/api/multipart/start",
                           "/api/multipart/complete",
                           "/api/multipart/abort",
                           "/api/logout",
                           "/api/logout-everywhere",
                           "/api/links"};
    // A cookie of the right name with an unknown token must get the same answer as no cookie at
    // all.
    httplib::Headers stale{{"Cookie", "vezo_session=made-up"}};
    for (const char* path : posts) {
        for (const auto& headers : {httplib::Headers{}, stale}) {
            auto answer = post(path, json::object(), headers);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 401) << path;
            EXPECT_EQ(bodyOf(answer), json({{"error", "Sign in first"}})) << path;
        }
    }
    auto link = get("/api/link?key=Vezo%2Fa.txt&inline=1&days=7");
    EXPECT_EQ(link->status, 401);
    EXPECT_EQ(bodyOf(link)["error"], "Sign in first");
}

// Follows sessions from sign-in to both of their ends, by request and by time. `session` is sent
// by hand each time, so the checks show what the drive remembers and not what a browser would have
// deleted.
TEST_F(DriveTest, SignsInWithTheRightPasswordAndOutAgain) {
    auto wrong = post("/api/login", {{"password", "wrong"}});
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(bodyOf(wrong), json({{"error", "Wrong password"}}));
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));

    auto right = post("/api/login", {{"password", PASSWORD}});
    ASSERT_EQ(right->status, 200);
    std::string cookie = setCookie(*right, "vezo_session");
    // 2592000 seconds are 30 days of 86400.
    EXPECT_THAT(cookie, HasSubstr("; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax"));
    // The drive is reached over plain http here, and a cookie marked Secure is meant for https.
    EXPECT_THAT(cookie, ::testing::Not(HasSubstr("Secure")));
    httplib::Headers session{{"Cookie", cookiePair(*right, "vezo_session")}};
    EXPECT_EQ(bodyOf(get("/api/me", session)), json({{"authed", true}}));

    // The session outlives a restart of the drive, which keeps only a hash of its token.
    restart();
    EXPECT_EQ(bodyOf(get("/api/me", session)), json({{"authed", true}}));
    // Takes the token out of "vezo_session=<token>", because the bare value must not be found in
    // the stored file, with or without its name.
    std::string token = session.begin()->second.substr(std::string("vezo_session=").size());
    std::ifstream sessions(dataDir() / "drive" / "sessions.json");
    std::string stored((std::istreambuf_iterator<char>(sessions)), {});
    EXPECT_THAT(stored, ::testing::Not(HasSubstr(token)));

    auto out = post("/api/logout", json::object(), session);
    EXPECT_EQ(out->status, 200);
    // An empty value with Max-Age=0 makes the browser drop the cookie. The next check sends the
    // old cookie again and shows that the drive ended the session as well.
    EXPECT_THAT(setCookie(*out, "vezo_session"), HasSubstr("vezo_session=; Path=/; Max-Age=0"));
    EXPECT_EQ(bodyOf(get("/api/me", session)), json({{"authed", false}}));

    // A session ends on its own after its time.
    httplib::Headers later = signIn();
    // One second past the lifetime, on the test's own clock, so nothing has to wait.
    clock_.advance(drive::SESSION_SECONDS + 1);
    EXPECT_EQ(bodyOf(get("/api/me", later)), json({{"authed", false}}));
}

// A plain restart keeps sessions, while a restart with another password ends them. Ending them
// everywhere has to last across a restart too.
TEST_F(DriveTest, EndsSessionsWhenThePasswordChangesOrOnRequestEverywhere) {
    auto authed = [&](const httplib::Headers& session) {
        return bodyOf(get("/api/me", session))["authed"] == true;
    };
    httplib::Headers old = signIn();
    restart();
    EXPECT_TRUE(authed(old));
    restart("a new password");
    EXPECT_FALSE(authed(old));
    EXPECT_EQ(post("/api/login", {{"password", PASSWORD}})->status, 401);

    httplib::Headers here = signIn("a new password");
    httplib::Headers there = signIn("a new password");
    // restart() without an argument goes on with the password set last; had it gone back to the
    // first one, both sessions would have ended here.
    restart();
    EXPECT_TRUE(authed(here));
    auto out = post("/api/logout-everywhere", json::object(), here);
    EXPECT_EQ(out->status, 200);
    EXPECT_THAT(setCookie(*out, "vezo_session"), HasSubstr("vezo_session=; Path=/; Max-Age=0"));
    EXPECT_FALSE(authed(here));
    EXPECT_FALSE(authed(there));
    // The session must be gone from the stored data as well, or reading it back would revive it.
    restart();
    EXPECT_FALSE(authed(there));
}

// Three stages: wrong passwords answered at once, then a growing wait between attempts, then a
// refusal for a fixed time. While an attempt is refused, the right password is not accepted
// either.
TEST_F(DriveTest, MakesWrongPasswordsWaitThenRefusesThemButNotForever) {
    for (int attempt = 1; attempt <= drive::SLOW_AFTER_FAILURES; ++attempt) {
        EXPECT_EQ(post("/api/login", {{"password", "guess"}})->status, 401) << attempt;
    }
    // From the sixth attempt on, each must come 1, 2, … seconds after the last; one sent sooner
    // is refused at once with the time left, and the drive itself never waits.
    for (int wait = 1; wait <= drive::REFUSE_AFTER_FAILURES - drive::SLOW_AFTER_FAILURES; ++wait) {
        // Sent too soon, so even the right password gets 429. It does not count as a failure: the
        // waits in the loop grow by one for each wrong password and not for each request.
        auto early = post("/api/login", {{"password", PASSWORD}});
        EXPECT_EQ(early->status, 429) << wait;
        EXPECT_EQ(early->get_header_value("Retry-After"), std::to_string(wait));
        // Moves on by exactly the time named in Retry-After, which has to be enough for the next
        // attempt to be looked at.
        clock_.advance(wait);
        EXPECT_EQ(post("/api/login", {{"password", "guess"}})->status, 401) << wait;
    }
    EXPECT_TRUE(clock_.sleeps().empty());

    auto refused = post("/api/login", {{"password", PASSWORD}});
    EXPECT_EQ(refused->status, 429);
    // 900 seconds are the 15 minutes in the message.
    EXPECT_EQ(refused->get_header_value("Retry-After"), "900");
    EXPECT_EQ(bodyOf(refused),
              json({{"error", "Too many wrong passwords. Try again in 15 minutes."}}));
    // Knocking while refused does not prolong the refusal.
    clock_.advance(10 * 60);
    // Sent 600 seconds into the refusal. With the 300 that follow, the 900 are over; had this
    // attempt started the time again, the right password would still be refused.
    EXPECT_EQ(post("/api/login", {{"password", "guess"}})->status, 429);
    clock_.advance(5 * 60);
    EXPECT_EQ(post("/api/login", {{"password", PASSWORD}})->status, 200);
    // A success clears the count: the next wrong password gets a plain 401 instead of another
    // refusal.
    EXPECT_EQ(post("/api/login", {{"password", "guess"}})->status, 401);
}

// Each body fails for one reason with its own status: the content type gives 415, a body that is
// not an object 400, and one that is too long 413.
TEST_F(DriveTest, RefusesBodiesThatAreNotSmallJsonObjects) {
    httplib::Headers session = signIn();
    struct Case {
        std::string body;
        std::string contentType;
        int status;
        std::string error;
    };
    // In the last case the password alone is LOGIN_BODY_MAX characters long, so the JSON around it
    // takes the body over the limit.
    const Case cases[] = {
        {R"({"password":"x"})", "text/plain", 415, "Send the request as JSON"},
        {"[1,2]", "application/json", 400, "The request is not a JSON object"},
        {"{", "application/json", 400, "The request is not a JSON object"},
        {R"({"password":")" + std::string(drive::LOGIN_BODY_MAX, 'x') + "\"}", "application/json",
         413, "The request is too large"},
    };
    for (const Case& c : cases) {
        // Sent through the client directly, because post() takes a JSON value and could not send a
        // broken body or another content type.
        auto answer = client().Post("/api/login", c.body, c.contentType.c_str());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << c.body.substr(0, 20);
        EXPECT_EQ(bodyOf(answer)["error"], c.error);
    }
    // The connection that carried a refused body is not reused for garbage.
    EXPECT_EQ(bodyOf(get("/api/me", session)), json({{"authed", true}}));
}

// The session is valid in all requests, so the Origin header alone decides. The same signing
// request gets 403 with a foreign origin and 200 with the drive's own.
TEST_F(DriveTest, RefusesChangesSentFromAnotherSitesPage) {
    httplib::Headers session = signIn();
    session.emplace("Origin", "https://evil.example");
    EXPECT_EQ(
        post("/api/upload-urls", {{"prefix", "Vezo/"}, {"files", json::array()}}, session)->status,
        403);
    EXPECT_EQ(post("/api/logout-everywhere", json::object(), session)->status, 403);
    // Reading is still answered with the foreign origin, and the session is alive, so the refused
    // call for signing out everywhere had no effect.
    EXPECT_EQ(bodyOf(get("/api/me", session))["authed"], true);
    httplib::Headers own = signIn();
    own.emplace("Origin", server().publicUrl().substr(0, server().publicUrl().size() - 1));
    EXPECT_EQ(
        post("/api/upload-urls", {{"prefix", "Vezo/"}, {"files", json::array()}}, own)->status,
        200);
}

// Listening on 127.0.0.1, the drive is one site at the loopback names of its port that reach it;
// no other name is its own, however it resolves ([::1] may be another program's at this port).
TEST_F(DriveTest, TakesTheLoopbackNamesThatReachItAsItsOwnOrigin) {
    const std::string port = std::to_string(server().port());
    const struct {
        std::string origin;
        int status;
    } cases[] = {
        {"http://127.0.0.1:" + port, 200},
        {"http://localhost:" + port, 200},
        {"http://[::1]:" + port, 403},
        {"http://localhost:1" + port, 403},
        {"https://localhost:" + port, 403},
        {"http://rebind.localhost:" + port, 403},
        {"http://127.0.0.2:" + port, 403},
        {"http://evil.example:" + port, 403},
        {"null", 403},
    };
    // The password is right in each case, so a 403 comes from the origin and not from the sign-in.
    for (const auto& c : cases) {
        auto answer = client().Post("/api/login", {{"Origin", c.origin}},
                                    json({{"password", PASSWORD}}).dump(), "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << c.origin;
    }
    // The drive reports the same two origins it accepted above, and no others.
    EXPECT_EQ(bodyOf(get("/api/site")),
              json({{"address", server().publicUrl()},
                    {"origins", {"http://127.0.0.1:" + port, "http://localhost:" + port}}}));
}

// A key counts as taken from the moment it is handed out, not from the moment its file arrives;
// otherwise two files of one name signed together would overwrite each other.
TEST_F(DriveTest, GivesEveryFileAKeyOfItsOwn) {
    httplib::Headers session = signIn();
    auto answer = post("/api/upload-urls",
                       {{"prefix", "Vezo/2024-05-01 14.03/"},
                        {"files",
                         {{{"name", "Photos/trip/b.png"}, {"contentType", "image/png"}},
                          {{"name", "notes.txt"}, {"contentType", "text/plain"}},
                          {{"name", "notes.txt"}, {"contentType", "bogus"}}}}},
                       session);
    ASSERT_EQ(answer->status, 200) << answer->body;
    json files = bodyOf(answer)["files"];
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]["key"], "Vezo/2024-05-01 14.03/Photos/trip/b.png");
    EXPECT_EQ(files[0]["contentType"], "image/png");
    EXPECT_EQ(files[1]["key"], "Vezo/2024-05-01 14.03/notes.txt");
    // The number goes before the extension and starts at 2, as the plain name is the first.
    EXPECT_EQ(files[2]["key"], "Vezo/2024-05-01 14.03/notes (2).txt");
    // A content type that cannot be used does not refuse the file; it is replaced by the general
    // one.
    EXPECT_EQ(files[2]["contentType"], "application/octet-stream");
    for (const json& file : files) {
        // rfind with position 0 looks at the start alone, so 0 means that the address begins with
        // this text.
        EXPECT_EQ(std::string(file["url"]).rfind(server().publicUrl() + "put/", 0), 0u);
    }

    // A stored key, and one handed out in an earlier request, are both taken.
    std::string stored = storeFile(session, "a.txt", "first");
    EXPECT_EQ(stored, "Vezo/a.txt");
    EXPECT_EQ(signFile(session, "a.txt")["key"], "Vezo/a (2).txt");
    // Nothing was stored under "a (2).txt"; its address was merely given out, and that is enough
    // to pass over it.
    EXPECT_EQ(signFile(session, "a.txt")["key"], "Vezo/a (3).txt");
    // Once an unused address has expired, its key is free again.
    clock_.advance(drive::PUT_ADDRESS_SECONDS + 1);
    // The sweep lets go of the expired keys. "Vezo/a.txt" itself is stored and stays taken, so the
    // next free name is "a (2).txt" again.
    server().sweep();
    EXPECT_EQ(signFile(session, "a.txt")["key"], "Vezo/a (2).txt");

    // The numbered form of a name of the longest length shortens its stem.
    std::string longest(255, 'l');
    EXPECT_EQ(signFile(session, longest)["key"], "Vezo/" + longest);
    // " (2)" takes 4 characters, so the stem is cut from 255 to 251 and the whole name stays at
    // 255.
    EXPECT_EQ(signFile(session, longest)["key"], "Vezo/" + std::string(251, 'l') + " (2)");
}

// A request the drive cannot carry out whole holds none of the keys it took; one with a name
// that ran out of numbers is signed file by file, and each file keeps the key it names.
TEST_F(DriveTest, AFailedSigningHoldsNoKeyAndEachFileKeepsItsKey) {
    httplib::Headers session = signIn();
    using drive::KeyRequest;
    using Files = std::vector<drive::Storage::WantedPut>;
    // The second key holds a control character and makes the whole call throw after the first one
    // was acceptable. If "Vezo/c.txt" stayed held, the signing below would get "c (2).txt".
    EXPECT_THROW(server().store().reserveKeys({{"Vezo/c.txt", "text/plain", KeyRequest::newFile()},
                                               {"Vezo/c\x01", "text/plain", KeyRequest::newFile()}},
                                              60),
                 drive::DriveError);
    EXPECT_EQ(signFile(session, "c.txt")["key"], "Vezo/c.txt");

    // A null key asks for a new one. Two equal entries in one request therefore get "y.txt" and "y
    // (2).txt".
    const json twin = {{"name", "y.txt"}, {"contentType", "text/plain"}, {"key", nullptr}};
    auto twins = post("/api/upload-urls",
                      {{"prefix", "Vezo/"}, {"files", {twin, twin}}, {"run", "r"}}, session);
    ASSERT_EQ(twins->status, 200) << twins->body;
    ASSERT_EQ(bodyOf(twins)["files"][1]["key"], "Vezo/y (2).txt");
    // Every numbered form of x.txt held.
    server().store().reserveKeys(
        Files(drive::NUMBERED_NAMES_MAX, {"Vezo/x.txt", "text/plain", KeyRequest::newFile()}), 60);
    // Now the entry names the key it was given, and it is the only y.txt in its request. Counting
    // names alone would hand it "y.txt", which belongs to the other file.
    json second = twin;
    second["key"] = "Vezo/y (2).txt";
    const json full = {{"name", "x.txt"}, {"contentType", "text/plain"}, {"key", nullptr}};
    auto again = post("/api/upload-urls",
                      {{"prefix", "Vezo/"}, {"files", {full, second}}, {"run", "r"}}, session);
    // One file that cannot be signed does not fail the request: its entry carries an error, and
    // the one after it still gets its key.
    ASSERT_EQ(again->status, 200) << again->body;
    const json files = bodyOf(again)["files"];
    EXPECT_EQ(files[0].value("error", ""), "Too many files are named \"Vezo/x.txt\"");
    EXPECT_EQ(files[1].value("key", ""), "Vezo/y (2).txt");
}

// A run of as many files of one name as a request may hold, as a client that names no keys
// signs them, and again, as that run asks once more after it was stopped: each file gets a key of
// its own, then the same one back.
TEST_F(DriveTest, SignsAFullRequestOfOneNameAndHandsItsKeysBackByName) {
    httplib::Headers session = signIn();
    // There is no "key" field, so on the second pass the drive has just the run, the name and the
    // position among equal names to go by.
    const json file = {{"name", "a.txt"}, {"contentType", "text/plain"}};
    // The same entry repeated up to the limit of one request, which is the largest case the
    // numbering has to handle in one go.
    const json request = {{"prefix", "Vezo/"},
                          {"files", json(std::vector<json>(drive::FILES_PER_REQUEST_MAX, file))},
                          {"run", "r"}};
    std::vector<std::string> keys;
    for (const char* pass : {"first", "again"}) {
        SCOPED_TRACE(pass);
        auto answer = post("/api/upload-urls", request, session);
        ASSERT_EQ(answer->status, 200) << answer->body.substr(0, 200);
        const json files = bodyOf(answer)["files"];
        ASSERT_EQ(files.size(), drive::FILES_PER_REQUEST_MAX);
        std::vector<std::string> signedKeys;
        for (const json& entry : files) {
            EXPECT_TRUE(entry.contains("url"));
            signedKeys.push_back(entry.value("key", ""));
        }
        // The first pass sets what is expected, so the comparison below says something from the
        // second pass on.
        if (keys.empty()) keys = signedKeys;
        EXPECT_EQ(signedKeys, keys);
    }
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    // The first file keeps the plain name and numbers start at 2, so the file at place n gets
    // number n, and the last of 10000 gets 10000.
    EXPECT_EQ(keys.back(), "Vezo/a (10000).txt");
}

// Bad names are judged one by one when many files are signed, but starting a multipart upload
// concerns a single file, so there the same name refuses the whole request.
TEST_F(DriveTest, RefusesEachBadNameAloneAndSignsTheOthers) {
    httplib::Headers session = signIn();
    const std::pair<json, const char*> cases[] = {
        {{{"prefix", "Vezo/"}, {"name", "../../etc/passwd"}}, "the name holds \".\" or \"..\""},
        {{{"prefix", "Vezo/"}, {"name", "a\\b"}}, "the name holds a backslash"},
        {{{"prefix", "Vezo/"}, {"name", "a\tb"}}, "the name holds a control character"},
        {{{"prefix", "Vezo/"}, {"name", ""}}, "the name has an empty folder or file name"},
        {{{"prefix", "Vezo/"}, {"name", std::string(300, 'n')}}, "a folder or file name is longer"},
        {{{"prefix", "Vezo/"}, {"name", "invoice\u202Efdp.exe"}},
         "the name holds an invisible or text-direction control character (U+202E)"},
    };
    for (const auto& [entry, error] : cases) {
        // The good file comes first and the bad one second, so the checks by position also show
        // that the answers keep the order of the request.
        json files = {{{"name", "fine.txt"}, {"contentType", "text/plain"}},
                      {{"name", entry["name"]}, {"contentType", "text/plain"}}};
        auto signing =
            post("/api/upload-urls", {{"prefix", entry["prefix"]}, {"files", files}}, session);
        ASSERT_EQ(signing->status, 200) << entry.dump();
        json signedFiles = bodyOf(signing)["files"];
        ASSERT_EQ(signedFiles.size(), 2u);
        EXPECT_TRUE(signedFiles[0].contains("url")) << entry.dump();
        EXPECT_FALSE(signedFiles[1].contains("url")) << entry.dump();
        // No key may be given with the error, as a client could take it for one it holds.
        EXPECT_FALSE(signedFiles[1].contains("key")) << entry.dump();
        EXPECT_THAT(signedFiles[1].value("error", ""), HasSubstr(error));
        auto start = post("/api/multipart/start",
                          {{"prefix", entry["prefix"]},
                           {"name", entry["name"]},
                           {"parts", 2},
                           {"contentType", "text/plain"}},
                          session);
        EXPECT_EQ(start->status, 400) << entry.dump();
        EXPECT_THAT(bodyOf(start).value("error", ""), HasSubstr(error));
    }
    // A request that is not well formed is refused whole.
    for (const json& entry :
         {json{{"prefix", "Vezo/"}, {"name", 5}}, json{{"prefix", 5}, {"name", "a"}}}) {
        // Here a field has the wrong type, a number where text belongs. That is a broken request
        // and not a bad name, so nothing in it is signed.
        json files = {{{"name", entry["name"]}, {"contentType", "text/plain"}}};
        auto signing =
            post("/api/upload-urls", {{"prefix", entry["prefix"]}, {"files", files}}, session);
        EXPECT_EQ(signing->status, 400) << entry.dump();
    }
}

// "days" arrives as text in the address and is read strictly: "07" and "7.5" are refused like a
// word, although a lenient parser would take 7 from both.
TEST_F(DriveTest, MakesLinksForOneToSevenDaysOnly) {
    httplib::Headers session = signIn();
    std::string key = storeFile(session, "a.txt", "bytes");
    for (const char* days : {"0", "8", "-1", "", "x", "7.5", "07"}) {
        httplib::Params params{{"key", key}, {"inline", "1"}, {"days", days}};
        auto answer = client().Get("/api/link", params, session);
        EXPECT_EQ(answer->status, 400) << days;
        EXPECT_EQ(bodyOf(answer)["error"], "\"days\" must be a whole number from 1 to 7");
    }
    httplib::Params missing{{"key", "Vezo/none.txt"}, {"inline", "1"}, {"days", "7"}};
    // The day count is valid here, so the answer is about the missing object.
    EXPECT_EQ(client().Get("/api/link", missing, session)->status, 404);

    httplib::Params oneDay{{"key", key}, {"inline", "1"}, {"days", "1"}};
    std::string url = bodyOf(client().Get("/api/link", oneDay, session))["url"];
    EXPECT_EQ(get(local(url))->body, "bytes");
    // One second past the single day asked for. The file is still stored, and 410 tells an expired
    // link from the 404 of a missing file.
    clock_.advance(86400 + 1);
    EXPECT_EQ(get(local(url))->status, 410);
}

// The keys are given as c, a, b, so an answer sorted by name would not pass.
TEST_F(DriveTest, MakesABatchOfLinksInTheOrderAskedOrNoneWhenAKeyIsMissing) {
    httplib::Headers session = signIn();
    const std::vector<std::string> keys = {storeFile(session, "c.txt", "third"),
                                           storeFile(session, "a.txt", "first"),
                                           storeFile(session, "b.txt", "second")};
    // Each link is the one a request of its own makes: the same object, days and disposition.
    for (bool inlineFlag : {true, false}) {
        auto answer =
            post("/api/links", {{"keys", keys}, {"days", 7}, {"inline", inlineFlag}}, session);
        ASSERT_EQ(answer->status, 200) << answer->body;
        const json urls = bodyOf(answer)["urls"];
        ASSERT_EQ(urls.size(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The addresses are compared as a whole. The test does not move clock_ between the two
            // requests, so the expiry in both is the same.
            EXPECT_EQ(urls[i], linkTo(session, keys[i], inlineFlag ? "1" : "0")) << keys[i];
        }
        EXPECT_EQ(get(local(urls[0]))->body, "third");
    }

    // Every key without an object is named, so one request tells which are there.
    auto missing = post("/api/links",
                        {{"keys", {keys[0], "Vezo/none.txt", keys[1], "Vezo/gone.txt"}},
                         {"days", 7},
                         {"inline", true}},
                        session);
    // Two of the four keys exist, and still no link is returned for them. `missing` holds the
    // first absent key and `missingKeys` all of them in the order asked.
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(bodyOf(missing), json({{"error", "No such file"},
                                     {"missing", "Vezo/none.txt"},
                                     {"missingKeys", {"Vezo/none.txt", "Vezo/gone.txt"}}}));

    const std::string days = "\"days\" must be a whole number from 1 to 7";
    // Unlike the single link, where "days" is text in the address, the JSON form wants a real
    // number and refuses "7". Leaving "days" out is answered like a number out of range.
    const std::pair<json, std::string> refused[] = {
        {{{"keys", keys}, {"days", 8}}, days},
        {{{"keys", keys}, {"days", "7"}}, "Send \"days\" as a whole number"},
        {{{"keys", keys}}, days},
        {{{"keys", keys}, {"days", 7}, {"inline", "1"}}, "Send \"inline\" as true or false"},
        {{{"keys", "Vezo/a.txt"}, {"days", 7}}, "Send \"keys\" as a list"},
        {{{"keys", {keys[0], 7}}, {"days", 7}}, "Send each key as a string"},
    };
    for (const auto& [body, error] : refused) {
        auto answer = post("/api/links", body, session);
        EXPECT_EQ(answer->status, 400) << body;
        EXPECT_EQ(bodyOf(answer)["error"], error) << body;
    }
    // One key more than allowed, all of them the same existing key, so the count alone is at fault
    // and gives 413 instead of 400.
    auto tooMany =
        post("/api/links",
             {{"keys", std::vector<std::string>(drive::KEYS_PER_LINK_REQUEST_MAX + 1, keys[0])},
              {"days", 7}},
             session);
    EXPECT_EQ(tooMany->status, 413);
}

// The requests before the check cover each place a secret could come from: the cookie, the signed
// addresses for storing and reading, and a password in a body.
TEST_F(DriveTest, LogsRequestsWithoutSecrets) {
    httplib::Headers session = signIn();
    std::string key = storeFile(session, "a.txt", "bytes");
    get(local(linkTo(session, key)));
    post("/api/login", {{"password", "wrong secret"}});

    // The text looked for belongs to the failed sign-in, the last request sent, so the lines of
    // the requests before it can be checked as well.
    std::vector<std::string> lines = logLines("127.0.0.1 POST /api/login 401 ");
    ASSERT_FALSE(lines.empty());
    std::string cookie = session.begin()->second;
    for (const std::string& line : lines) {
        // No question mark at all means that the query of a signed address is left out of the
        // line, not just shortened.
        EXPECT_EQ(line.find('?'), std::string::npos) << line;
        EXPECT_EQ(line.find("s="), std::string::npos) << line;
        EXPECT_EQ(line.find(PASSWORD), std::string::npos) << line;
        EXPECT_EQ(line.find("wrong secret"), std::string::npos) << line;
        // Looks for the token without the cookie's name, so it would be found in whatever form it
        // was written.
        EXPECT_EQ(line.find(cookie.substr(cookie.find('=') + 1)), std::string::npos) << line;
    }
    // Shows that the path and status are still logged, so the checks above do not pass merely
    // because the lines say nothing.
    EXPECT_THAT(lines,
                ::testing::Contains(::testing::StartsWith("127.0.0.1 PUT /put/Vezo/a.txt 200 ")));
}

}  // namespace
