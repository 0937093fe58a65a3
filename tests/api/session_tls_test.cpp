// Requests over TLS: the server's certificate is verified against the authorities the session
// trusts (read once and shared by every connection), its name against the address, on any
// number of connections at once.
#include "api/api_error.h"
#include "api/http.h"
#include "api/session.h"

#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* UNVERIFIED = "The server's certificate could not be verified.";

enum class Trust { ServersAuthority, AnotherAuthority, System };

struct Case {
    const char* name;
    const char* altName;  // what the server's certificate is for
    Trust trust;
    bool answered;
};

class SessionOverTls : public ::testing::TestWithParam<Case> {};

std::filesystem::path authoritiesFor(Trust trust, const TestCertificates& server,
                                     const std::filesystem::path& folder) {
    switch (trust) {
        case Trust::ServersAuthority:
            return server.authority;
        case Trust::AnotherAuthority:
            std::filesystem::create_directory(folder / "other");
            return writeCertificates(folder / "other", "IP:127.0.0.1").authority;
        case Trust::System:
            return {};
    }
    return {};
}

TEST_P(SessionOverTls, AnswersOnlyAVerifiedServer) {
    const Case& c = GetParam();
    TempDir dir;
    TestCertificates certificates = writeCertificates(dir.path(), c.altName);
    HttpServer server({.tlsCert = certificates.cert, .tlsKey = certificates.key});
    server.route("GET", "/hello", [](const DriveRequest&) { return Reply::text(200, "hello"); });
    API::Session session({.cookieJar = dir.path() / "cookies.txt",
                          .stallSeconds = 10,
                          .authorities = authoritiesFor(c.trust, certificates, dir.path())});

    API::HttpRequest request;
    request.url = server.origin() + "/hello";
    if (c.answered) {
        API::HttpResponse response = session.perform(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "hello");
        EXPECT_EQ(server.log().count("GET", "/hello"), 1u);
    } else {
        try {
            session.perform(request);
            ADD_FAILURE() << "answered";
        } catch (const API::Unreachable& error) {
            EXPECT_EQ(std::string(error.what()), UNVERIFIED);
        }
        EXPECT_EQ(server.log().count("GET", "/hello"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, SessionOverTls,
    ::testing::Values(Case{"ItsAuthorityTrusted", "IP:127.0.0.1", Trust::ServersAuthority, true},
                      Case{"AnotherAuthorityTrusted", "IP:127.0.0.1", Trust::AnotherAuthority,
                           false},
                      Case{"OnlyTheSystemsAuthorities", "IP:127.0.0.1", Trust::System, false},
                      Case{"ForAnotherName", "DNS:localhost", Trust::ServersAuthority, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Connections made at the same time on many threads verify against the one store.
TEST(SessionOverTlsThreads, ManyConnectionsAtOnceShareTheAuthorities) {
    // Few enough to wait in the test server's listen queue without a connection retried later.
    constexpr int CONNECTIONS = 6;
    TempDir dir;
    TestCertificates certificates = writeCertificates(dir.path(), "IP:127.0.0.1");
    HttpServer server({.tlsCert = certificates.cert, .tlsKey = certificates.key});
    server.route("GET", "/hello", [](const DriveRequest&) { return Reply::text(200, "hello"); });
    // Each waits for the others: none can be answered on a connection another has given back.
    server.gather("GET", "/hello", CONNECTIONS);
    API::Session session({.cookieJar = dir.path() / "cookies.txt",
                          .stallSeconds = 10,
                          .authorities = certificates.authority});

    std::vector<std::string> bodies(CONNECTIONS);
    std::vector<std::thread> threads;
    for (int i = 0; i < CONNECTIONS; ++i) {
        threads.emplace_back([&, i] {
            API::HttpRequest request;
            request.url = server.origin() + "/hello";
            try {
                bodies[i] = session.perform(request).body;
            } catch (const APIError& error) {
                bodies[i] = error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(bodies, std::vector<std::string>(CONNECTIONS, "hello"));
    EXPECT_EQ(server.maxInFlight("GET", "/hello"), CONNECTIONS);
}

}  // namespace
