#pragma once

#include <filesystem>
#include <string>

// Certificates for tests of TLS, made afresh (P-256 keys, valid for an hour): an authority and a
// server certificate it signs, each written as a PEM file.
struct TestCertificates {
    std::filesystem::path authority;  // the authority's certificate, for a client to trust
    std::filesystem::path cert;       // the server's certificate
    std::filesystem::path key;        // the server's private key
};

// Writes into `folder` a new authority and a server certificate it signs for `altName`, a
// subjectAltName entry ("IP:127.0.0.1", "DNS:localhost"). Throws std::runtime_error when OpenSSL
// fails.
TestCertificates writeCertificates(const std::filesystem::path& folder, const std::string& altName);
