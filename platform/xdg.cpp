/*
 * Resolves the base folders from the environment anew on each call: fromEnv() takes an absolute
 * path from the variable, or else builds the default under HOME. Only ensurePrivateDir() changes
 * the disk.
 */
#include "platform/xdg.h"

#include <cstdlib>

namespace platform {
namespace {

std::filesystem::path fromEnv(const char* name, const char* fallbackUnderHome) {
    const char* value = std::getenv(name);
    // The base directory rules say a relative value is invalid and must be ignored.
    if (value && *value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    // Without HOME the default starts at the root, as in "/.config".
    return std::filesystem::path(home && *home ? home : "/") / fallbackUnderHome;
}

}  // namespace

std::filesystem::path dataHome() { return fromEnv("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path configHome() { return fromEnv("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path stateHome() { return fromEnv("XDG_STATE_HOME", ".local/state"); }

std::filesystem::path autostartDir() { return configHome() / "autostart"; }

void ensurePrivateDir(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    // This also resets the mode of a folder that already existed.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace platform
