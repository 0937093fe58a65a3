/*
 * Moves a secret out of the environment into a string, giving nullopt when the variable is unset
 * or empty.
 */
#include "drive/auth/environment.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

namespace drive {

std::optional<std::string> takeSecretFromEnvironment(const char* name) {
    char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::optional<std::string> secret;
    if (*value) secret.emplace(value);
    // Overwrites the value in place, since unsetenv() need not erase its bytes.
    sodium_memzero(value, std::strlen(value));
    ::unsetenv(name);
    return secret;
}

}  // namespace drive
