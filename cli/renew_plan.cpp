/*
 * Chooses which records to renew from its arguments alone, without touching the store or the
 * drive. Without names, expiry decides; with names, expiry is ignored and names that match nothing
 * are collected separately.
 */
#include "cli/renew_plan.h"

#include "main/settings.h"
#include "recents/recents_store.h"

#include <algorithm>

namespace cli {

RenewPlan planRenewal(const std::vector<Recent>& recents, const std::vector<std::string>& names,
                      double now) {
    RenewPlan plan;
    if (names.empty()) {
        // Shifts `now` to the scale the records use.
        plan.records = expiredRecords(recents, now - REFERENCE_DATE_OFFSET, LINK_DAYS);
        return plan;
    }
    const auto named = [&](const Recent& recent) {
        return std::find(names.begin(), names.end(), recent.name) != names.end();
    };
    // Keeps one position per name: for records a, b, a and the name a, only position 0 is planned.
    const auto planned = [&](const std::string& name) {
        return std::any_of(plan.records.begin(), plan.records.end(),
                           [&](std::size_t at) { return recents[at].name == name; });
    };
    for (std::size_t i = 0; i < recents.size(); ++i) {
        if (named(recents[i]) && !planned(recents[i].name)) plan.records.push_back(i);
    }
    for (const std::string& name : names) {
        const bool known = std::any_of(recents.begin(), recents.end(),
                                       [&](const Recent& recent) { return recent.name == name; });
        // A name given twice is reported once.
        if (!known &&
            std::find(plan.unknown.begin(), plan.unknown.end(), name) == plan.unknown.end()) {
            plan.unknown.push_back(name);
        }
    }
    return plan;
}

}  // namespace cli
