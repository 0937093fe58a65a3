#pragma once

namespace drive {

// Initialises libsodium once for the process; safe from any thread. Throws std::runtime_error
// when the library cannot start (no secure random source).
void ensureSodium();

}  // namespace drive
