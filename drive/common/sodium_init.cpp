/*
 * Starts libsodium once, in a function-local static; after a failure every call throws.
 */
#include "drive/common/sodium_init.h"

#include <sodium.h>

#include <stdexcept>

namespace drive {

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("the cryptography library could not start");
}

}  // namespace drive
