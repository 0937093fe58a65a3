#pragma once

#include <filesystem>

// Where the program keeps its files, following the XDG base directory rules.
namespace platform {

// The program's folder name under the user's data and config directories.
inline constexpr const char* APP_FOLDER = "nubela-vezo";

// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome();
// $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path stateHome();
// $XDG_CONFIG_HOME/autostart (the user's autostart folder).
std::filesystem::path autostartDir();

// Creates the folder (and its parents) when missing and makes it private to the user (0700).
// Throws std::filesystem::filesystem_error when it cannot.
void ensurePrivateDir(const std::filesystem::path& dir);

}  // namespace platform
