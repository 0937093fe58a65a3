#pragma once

#include "recents/recent.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// Which recent links `vezo renew` asks fresh links for.
struct RenewPlan {
    // Positions in the recent list, in list order, one per name: a fresh link replaces every
    // record of its name.
    std::vector<std::size_t> records;
    // Names asked for that no recent link has, in the order given.
    std::vector<std::string> unknown;
};

// With no names: every link expired at the Unix time `now`. With names: every link of those
// names, expired or not.
RenewPlan planRenewal(const std::vector<Recent>& recents, const std::vector<std::string>& names,
                      double now);

}  // namespace cli
