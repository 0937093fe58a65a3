// The drive served over HTTPS: the session cookie is Secure, and signed addresses and links name
// the https address.
#include "drive/app/drive_server.h"
#include "drive/auth/password.h"
#include "drive/common/limits.h"
#include "tests/support/set_cookie.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

#include <gmock/gmock.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

using nlohmann::json;

TEST(DriveOverTls, ServesEverythingOverHttpsWithASecureCookie) {
    TempDir dir;
    TestCertificates certificates = writeCertificates(dir.path(), "IP:127.0.0.1");
    drive::DriveConfig config;
    config.dataDir = dir.path() / "drive";
    config.passwordHash = drive::hashPassword("pw", drive::HashCost::Minimal);
    config.tlsCert = certificates.cert;
    config.tlsKey = certificates.key;
    config.threads = 4;
    drive::DriveServer server(std::move(config));
    server.start();
    std::string base = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(server.publicUrl(), base);

    httplib::SSLClient client("127.0.0.1", server.port());
    client.enable_server_certificate_verification(false);
    auto login = client.Post("/api/login", R"({"password":"pw"})", "application/json");
    ASSERT_TRUE(login) << httplib::to_string(login.error());
    ASSERT_EQ(login->status, 200);
    EXPECT_THAT(setCookie(*login, "__Host-vezo_session"),
                ::testing::EndsWith("; HttpOnly; SameSite=Lax; Secure"));
    httplib::Headers session{{"Cookie", cookiePair(*login, "__Host-vezo_session")}};

    json request = {{"prefix", "Vezo/"},
                    {"files", {{{"name", "a.txt"}, {"contentType", "text/plain"}}}}};
    auto signing = client.Post("/api/upload-urls", session, request.dump(), "application/json");
    ASSERT_EQ(signing->status, 200);
    std::string url = json::parse(signing->body)["files"][0]["url"];
    ASSERT_EQ(url.rfind(base, 0), 0u);
    const std::string target = "/" + url.substr(base.size());
    // With more parameters than the drive reads it is never routed: over TLS no answer can go on
    // the socket before the library's, so its connection just ends.
    std::string padded = target;
    for (std::size_t i = 0; i < drive::QUERY_PARAMETERS_MAX; ++i) padded += "&a=1";
    // Empty, so that the client writes nothing after the head to a connection that has ended.
    EXPECT_FALSE(client.Put(padded.c_str(), "", "text/plain"));
    auto stored = client.Put(target.c_str(), "over tls", "text/plain");
    EXPECT_EQ(stored->status, 200);

    auto link = client.Get("/api/link?key=Vezo%2Fa.txt&inline=1&days=7", session);
    std::string shared = json::parse(link->body)["url"];
    ASSERT_EQ(shared.rfind(base, 0), 0u);
    EXPECT_EQ(client.Get(("/" + shared.substr(base.size())).c_str())->body, "over tls");
}

TEST(DriveOverTls, RefusesToStartWithAnUnusableCertificate) {
    TempDir dir;
    std::FILE* junk = std::fopen((dir.path() / "junk.pem").c_str(), "w");
    std::fputs("not a certificate", junk);
    std::fclose(junk);
    drive::DriveConfig config;
    config.dataDir = dir.path() / "drive";
    config.passwordHash = drive::hashPassword("pw", drive::HashCost::Minimal);
    config.tlsCert = dir.path() / "junk.pem";
    config.tlsKey = dir.path() / "junk.pem";
    // The constructor itself must throw; start() is never reached.
    EXPECT_THROW(drive::DriveServer server(std::move(config)), std::runtime_error);
}

}  // namespace
