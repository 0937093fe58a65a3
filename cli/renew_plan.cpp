#include "cli/renew_plan.h"

#include "cli/texts.h"

#include <algorithm>

namespace cli {

RenewPlan planRenewal(const std::vector<Recent>& recents, const std::vector<std::string>& names,
                      double now) {
    RenewPlan plan;
    const auto named = [&](const Recent& recent) {
        return std::find(names.begin(), names.end(), recent.name) != names.end();
    };
    for (std::size_t i = 0; i < recents.size(); ++i) {
        if (names.empty() ? expiresAt(recents[i]) <= now : named(recents[i])) {
            plan.records.push_back(i);
        }
    }
    for (const std::string& name : names) {
        const bool known = std::any_of(recents.begin(), recents.end(),
                                       [&](const Recent& recent) { return recent.name == name; });
        if (!known &&
            std::find(plan.unknown.begin(), plan.unknown.end(), name) == plan.unknown.end()) {
            plan.unknown.push_back(name);
        }
    }
    return plan;
}

}  // namespace cli
