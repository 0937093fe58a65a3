#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The drive keeps only a salted, deliberately slow hash of its password (argon2id).
namespace drive {

enum class HashCost {
    Interactive,  // the shipped cost: about a tenth of a second and 64 MiB per check
    Minimal,      // for tests only
};

// Throws std::runtime_error when hashing fails (out of memory).
std::string hashPassword(std::string_view password, HashCost cost = HashCost::Interactive);

// Whether the candidate matches the hash. Checks run one at a time, so that many sign-in
// attempts at once cannot exhaust memory.
bool verifyPassword(const std::string& hash, std::string_view candidate);

// The file in the data folder that keeps the hash.
inline constexpr const char* PASSWORD_HASH_FILE = "password-hash";

// The hash kept in `file` when it matches the password, else a new hash, which is then kept there.
// The hash stays the same from run to run until the password changes, so sessions opened under
// it last until then. Throws std::runtime_error, or std::filesystem::filesystem_error when the
// file cannot be written.
std::string keptPasswordHash(const std::filesystem::path& file, std::string_view password,
                             HashCost cost = HashCost::Interactive);

}  // namespace drive
