#pragma once

#include <filesystem>
#include <string>

namespace drive {

struct TlsPem {
    std::string certificate;  // the chain, leaf first
    std::string key;
};

// Reads the certificate chain and key, checking that they parse and belong together. Throws
// std::runtime_error with a message for the user.
TlsPem loadTls(const std::filesystem::path& certificate, const std::filesystem::path& key);

}  // namespace drive
