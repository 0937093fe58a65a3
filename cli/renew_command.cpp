/*
 * Renews share links one by one: loads the recent list, lets planRenewal choose positions in it,
 * then requests, prints and stores a fresh link for each. Links go to `out` and messages to `err`,
 * so the output can be piped. The positions index the list loaded at the start, which must
 * therefore stay unchanged during the loop, even though the store is updated.
 */
#include "api/share_link.h"
#include "cli/commands.h"
#include "cli/drive_check.h"
#include "cli/renew_plan.h"
#include "cli/texts.h"
#include "main/settings.h"
#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/preferences.h"
#include "platform/quoted_name.h"
#include "recents/recents_store.h"

namespace cli {

int renewCommand(const Command& command, Console& console) {
    platform::PreferenceStore store;
    const std::vector<Recent> recents = loadRecents(store);
    const RenewPlan plan = planRenewal(recents, command.paths, platform::systemClock().now());

    int status = EXIT_OK;
    for (const std::string& name : plan.unknown) {
        console.err << "vezo renew: no recent link is named " << platform::quotedName(name) << "\n";
        status = EXIT_FAILED;
    }
    if (plan.records.empty()) {
        // Printed only when no unknown name was reported, since that message already explains why
        // nothing happens.
        if (status == EXIT_OK) console.err << NOTHING_TO_RENEW << "\n";
        return status;
    }

    for (const std::size_t index : plan.records) {
        const std::string& name = recents[index].name;
        Recent fresh{name, "", 0};
        try {
            fresh.url = API::shareLink(name, LINK_DAYS);
            // The clock gives Unix time while a record counts from the reference date, hence the
            // subtraction.
            fresh.when = platform::systemClock().now() - REFERENCE_DATE_OFFSET;
        } catch (const std::exception& error) {
            // A drive that is gone or a session that ended fails every other request too.
            if (isUnreachable(error) || failureExitCode(error) == EXIT_SIGNED_OUT) {
                // Replaces an earlier EXIT_FAILED, so the status tells what ended the run.
                status = requestFailed(error, console);
                break;
            }
            console.err << "✕ " << platform::quotedName(name) << ": " << platform::errorText(error)
                        << "\n";
            status = EXIT_FAILED;
            continue;
        }
        console.out << fresh.url << "\n" << std::flush;
        // Each link is kept as soon as it came, so a later failure loses none of them.
        try {
            // Has its own try because the link is already printed: a failed write costs only the
            // record, and the loop goes on to the next name.
            renewRecent(store, fresh.name, fresh.url, fresh.when);
        } catch (const std::exception& error) {
            console.err << "✕ The fresh link of " << platform::quotedName(name)
                        << " was not kept in the recent list: " << platform::errorText(error)
                        << "\n";
            status = EXIT_FAILED;
        }
    }
    return status;
}

}  // namespace cli
