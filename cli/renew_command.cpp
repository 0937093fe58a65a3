#include "api/request.h"
#include "cli/commands.h"
#include "cli/drive_check.h"
#include "cli/names.h"
#include "cli/renew_plan.h"
#include "cli/texts.h"
#include "main/settings.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "recents/recents_store.h"

#include <stdexcept>

namespace cli {
namespace {

// A fresh share link for the object, made now.
Recent freshLink(const std::string& name) {
    const API::Answer answer =
        API::get("api/link", {{"key", name}, {"inline", "1"}, {"days", std::to_string(LINK_DAYS)}});
    const auto url = answer.string("url");
    if (!url) throw std::runtime_error("The server sent no link");
    return {name, *url, platform::systemClock().now() - REFERENCE_DATE_OFFSET};
}

}  // namespace

int renewCommand(const Command& command, Console& console) {
    platform::PreferenceStore store;
    const std::vector<Recent> recents = loadRecents(store);
    const RenewPlan plan = planRenewal(recents, command.paths, platform::systemClock().now());

    int status = EXIT_OK;
    for (const std::string& name : plan.unknown) {
        console.err << "vezo renew: no recent link is named " << quotedName(name) << "\n";
        status = EXIT_FAILED;
    }
    if (plan.records.empty()) {
        if (status == EXIT_OK) console.err << NOTHING_TO_RENEW << "\n";
        return status;
    }

    for (const std::size_t index : plan.records) {
        const std::string& name = recents[index].name;
        Recent fresh;
        try {
            fresh = freshLink(name);
        } catch (const std::exception& error) {
            // A drive that is gone or a session that ended fails every other request too.
            if (isUnreachable(error) || failureExitCode(error) == EXIT_SIGNED_OUT) {
                status = requestFailed(error, console);
                break;
            }
            console.err << "✕ " << quotedName(name) << ": " << errorText(error) << "\n";
            status = EXIT_FAILED;
            continue;
        }
        console.out << fresh.url << "\n" << std::flush;
        // Each link is kept as soon as it came, so a later failure loses none of them.
        try {
            renewRecent(store, fresh.name, fresh.url, fresh.when);
        } catch (const std::exception& error) {
            console.err << "✕ The fresh link of " << quotedName(name)
                        << " was not kept in the recent list: " << errorText(error) << "\n";
            status = EXIT_FAILED;
        }
    }
    return status;
}

}  // namespace cli
