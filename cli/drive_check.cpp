/*
 * Tells a drive that gave no answer from one that refused, and turns a failed request into a
 * sign-in state or a message with an exit status.
 */
#include "cli/drive_check.h"

#include "api/api_error.h"
#include "api/request.h"
#include "api/transfer_control.h"
#include "main/settings.h"

namespace cli {

bool isUnreachable(const std::exception& error) {
    const auto* api = dynamic_cast<const APIError*>(&error);
    return api && api->status == 0;
}

DriveState checkSession(Console& console, TransferControl* control) {
    try {
        // A reply without a boolean "authed" counts as signed out.
        return API::get("api/me", {}, control).boolean("authed").value_or(false)
                   ? DriveState::SignedIn
                   : DriveState::SignedOut;
    } catch (const std::exception& error) {
        // Has to come before the sorting below, or a cancelled request would be taken for a
        // signed-out or unreachable drive.
        if (control && control->cancelled()) throw;
        if (!isUnreachable(error)) return DriveState::SignedOut;
        console.err << unreachableText(BASE(), error) << "\n";
        return DriveState::Unreachable;
    }
}

int requestFailed(const std::exception& error, Console& console) {
    if (isUnreachable(error)) {
        console.err << unreachableText(BASE(), error) << "\n";
        return EXIT_UNREACHABLE;
    }
    console.err << failureText(error) << "\n";
    return failureExitCode(error);
}

}  // namespace cli
