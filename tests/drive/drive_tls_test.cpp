// The drive served over HTTPS: the session cookie is Secure, and signed addresses and links name
// the https address.
#include "drive/app/drive_server.h"
#include "drive/auth/password.h"
#include "tests/support/set_cookie.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace {

using nlohmann::json;

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
void writeSelfSigned(const std::filesystem::path& cert, const std::filesystem::path& key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    ASSERT_TRUE(pkey);
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3600);
    X509_set_pubkey(x509.get(), pkey.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x509.get(), name);
    ASSERT_GT(X509_sign(x509.get(), pkey.get(), EVP_sha256()), 0);
    FILE* out = std::fopen(cert.c_str(), "w");
    PEM_write_X509(out, x509.get());
    std::fclose(out);
    out = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(out, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
}

TEST(DriveOverTls, ServesEverythingOverHttpsWithASecureCookie) {
    TempDir dir;
    writeSelfSigned(dir.path() / "cert.pem", dir.path() / "key.pem");
    drive::DriveConfig config;
    config.dataDir = dir.path() / "drive";
    config.passwordHash = drive::hashPassword("pw", drive::HashCost::Minimal);
    config.tlsCert = dir.path() / "cert.pem";
    config.tlsKey = dir.path() / "key.pem";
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
    auto stored = client.Put(("/" + url.substr(base.size())).c_str(), "over tls", "text/plain");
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
    EXPECT_THROW(drive::DriveServer server(std::move(config)), std::runtime_error);
}

}  // namespace
