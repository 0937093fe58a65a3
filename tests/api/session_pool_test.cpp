#include "api/http.h"
#include "api/session.h"

#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace {

API::HttpResponse send(API::Session& session, const std::string& method, const std::string& url) {
    API::HttpRequest request;
    request.method = method;
    request.url = url;
    if (method == "PUT") request.body = std::string_view("bytes");
    return session.perform(request);
}

// The connections a server's requests came on.
std::set<int> connectionsOf(const HttpServer& server) {
    std::set<int> ports;
    for (const DriveRequest& request : server.log().all()) ports.insert(request.remotePort);
    return ports;
}

// A request takes the pooled handle that has been to its origin, not merely the one given back
// last: a file's task asks the drive and its store in turn, and on a slow link each connection
// opened again costs a round trip or more.
TEST(SessionPool, ARequestFindsTheConnectionToItsOriginWarm) {
    HttpServer drive;
    HttpServer store;
    drive.route("GET", "/api/me", [](const DriveRequest&) { return Reply::json(200, {}); });
    store.route("PUT", "/object", [](const DriveRequest&) { return Reply::empty(200); });
    store.script("PUT", "/object", {Reply::held()});
    API::SessionOptions options;  // no cookie jar
    API::Session session(options);

    // One handle waits on the store while another asks the drive; the store's is given back
    // last.
    std::thread put(
        [&] { EXPECT_EQ(send(session, "PUT", store.origin() + "/object").status, 200); });
    ASSERT_TRUE(store.log().waitFor("PUT", "/object", 1, std::chrono::seconds(10)));
    EXPECT_EQ(send(session, "GET", drive.origin() + "/api/me").status, 200);
    store.release();
    put.join();

    EXPECT_EQ(send(session, "GET", drive.origin() + "/api/me").status, 200);
    EXPECT_EQ(send(session, "PUT", store.origin() + "/object").status, 200);
    EXPECT_EQ(drive.log().count("GET", "/api/me"), 2u);
    EXPECT_EQ(connectionsOf(drive).size(), 1u);
    EXPECT_EQ(connectionsOf(store).size(), 1u);
}

}  // namespace
