/*
 * Gets fresh links for expired records and then decides what a copy puts on the clipboard and
 * says. The two steps meet only through the list of renewals: the first blocks on the drive and
 * turns each exception into data, the second is a pure computation over that data. Records and
 * renewals are matched by name, not by position.
 */
#include "menubar/link_renewal.h"

#include "api/api_error.h"
#include "menubar/drive_client.h"
#include "menubar/status_texts.h"
#include "platform/error_text.h"

#include <algorithm>
#include <exception>

namespace menubar {

std::vector<Renewal> renewLinks(DriveClient& drive, const std::vector<std::string>& names,
                                std::int64_t linkDays) {
    std::vector<Renewal> renewals;
    for (const std::string& name : names) {
        Renewal renewal;
        renewal.name = name;
        try {
            renewal.url = drive.shareLink(name, linkDays);
        } catch (const APIError& error) {
            // A 404 leaves `failure` unset, so the loop goes on to the next name.
            renewal.gone = error.status == 404;
            if (!renewal.gone) renewal.failure = error.description();
        } catch (...) {
            renewal.failure = platform::errorText(std::current_exception());
        }
        renewals.push_back(std::move(renewal));
        // The failed entry is stored before the loop ends, so the result can be shorter than
        // `names`, with the failure last.
        if (renewals.back().failure) break;
    }
    return renewals;
}

CopyPlan copyPlan(const std::vector<Recent>& records, const std::vector<Renewal>& renewals,
                  bool all, double now, std::int64_t linkDays) {
    CopyPlan plan;
    for (const Renewal& renewal : renewals) {
        // Collected before the records are examined, so links already renewed survive the early
        // return below: if "a" is renewed and "b" fails, `renewed` holds "a" while `links` is
        // empty.
        if (!renewal.url.empty()) plan.renewed.push_back(Recent{renewal.name, renewal.url, now});
    }
    std::size_t gone = 0;
    for (const Recent& record : records) {
        const auto renewal = std::find_if(renewals.begin(), renewals.end(),
                                          [&](const Renewal& r) { return r.name == record.name; });
        // No renewal for this record: its stored link is used unchanged.
        if (renewal == renewals.end()) {
            plan.links.push_back(record);
        } else if (renewal->failure) {
            plan.failure = StatusPlan{failureText(*renewal->failure), FAILURE_SECONDS};
        } else if (renewal->gone && !all) {
            plan.failure = StatusPlan{goneText(record.name), FAILURE_SECONDS};
        } else if (renewal->gone) {
            ++gone;
        } else {
            plan.links.push_back({record.name, renewal->url, now});
        }
        if (plan.failure) {
            plan.links.clear();
            return plan;
        }
    }
    if (all) {
        // With five records of which two are gone, `links` is 3 and `gone` is 2, and the confirmed
        // text stays 20 seconds instead of 8.
        const std::size_t links = plan.links.size();
        // Gone files and a refused copy are for the user to act on: they stay longer.
        plan.copied = {allCopiedText(links, gone, true),
                       gone == 0 ? STATUS_SECONDS : FAILURE_SECONDS};
        plan.notCopied = {allCopiedText(links, gone, false), FAILURE_SECONDS};
    } else {
        const bool renewed = !renewals.empty();
        plan.copied = {recentCopiedText(renewed, linkDays, true), STATUS_SECONDS};
        plan.notCopied = {recentCopiedText(renewed, linkDays, false), STATUS_SECONDS};
    }
    return plan;
}

}  // namespace menubar
