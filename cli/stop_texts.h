#pragma once

#include <cstddef>
#include <string>

// The texts of stopped and unfinished uploads, and how `vezo` stops on a signal: Ctrl-C (SIGINT),
// SIGTERM and SIGHUP all stop an upload the same way; they differ only in the exit status and the
// message. Pure, so tested as tables.
namespace cli {

inline constexpr int STOP_SIGNALS[] = {2 /* SIGINT */, 15 /* SIGTERM */, 1 /* SIGHUP */};

// 128 + the signal's number, as shells report a process the signal ended: 130, 143, 129.
// Async-signal-safe.
int stopExitStatus(int signal);

// What a stopped upload says; `resumable` when running the same command again goes on from
// where it stopped.
std::string stopText(int signal, bool resumable);

// One line of `vezo status` for an upload that did not end well.
std::string unfinishedUploadText(std::size_t stored, std::size_t files, const std::string& prefix);

}  // namespace cli
