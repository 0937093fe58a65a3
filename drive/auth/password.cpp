/*
 * Hashes and checks the password with libsodium, and keeps one hash in a file from run to run.
 * keptPasswordHash tries the file's hash first through verifyPassword and makes a new one only
 * when that fails.
 */
#include "drive/auth/password.h"

#include "drive/common/sodium_init.h"
#include "platform/atomic_file.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace drive {

std::string hashPassword(std::string_view password, HashCost cost) {
    ensureSodium();
    bool minimal = cost == HashCost::Minimal;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(
            out, password.data(), password.size(),
            minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
            minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE,
            crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("not enough memory to hash the password");
    }
    return out;
}

bool verifyPassword(const std::string& hash, std::string_view candidate) {
    ensureSodium();
    // One mutex for the whole process, since each check takes the memory its hash was made with.
    static std::mutex oneAtATime;
    std::lock_guard lock(oneAtATime);
    return crypto_pwhash_str_verify(hash.c_str(), candidate.data(), candidate.size()) == 0;
}

std::string keptPasswordHash(const std::filesystem::path& file, std::string_view password,
                             HashCost cost) {
    std::ifstream in(file);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing or unreadable file reads as empty and leads to a new hash. A matching hash must be
    // returned as it is: a new one has a new salt, so it would differ even for the same password.
    if (!kept.empty() && verifyPassword(kept, password)) return kept;
    std::string hash = hashPassword(password, cost);
    platform::writeFileAtomically(file, hash);
    return hash;
}

}  // namespace drive
