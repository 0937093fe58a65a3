#include "drive/store/key_hold.h"

#include "drive/store/keys.h"

namespace drive {

bool keepsOff(const KeyHold& hold, double now, const std::string& run, const std::string& wanted) {
    if (hold.until <= now) return false;
    return run.empty() || hold.run != run || hold.wanted != wanted;
}

std::string candidateKey(const std::string& wanted, int n) {
    return n == 1 ? wanted : numberedKey(wanted, n);
}

}  // namespace drive
