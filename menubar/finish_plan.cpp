/*
 * Turns the outcome of an upload or a sign-out into texts, durations, a sound and flags, and
 * leaves showing them to the caller. Failures are sorted by rethrowing the stored exception:
 * signed out is tested first, then unreachable, and the rest fall back to the error's own text.
 * The status line and the notification are worded separately but from the same tests, so they
 * agree on the kind of failure. No state is kept between calls; the result of the clipboard copy
 * comes in as an argument and so must be known beforehand.
 */
#include "menubar/finish_plan.h"

#include "api/api_error.h"
#include "api/sign_in.h"
#include "menubar/status_texts.h"
#include "platform/error_text.h"

namespace menubar {

namespace {

// An exception_ptr can be examined only by rethrowing it, so the error is thrown and caught again
// here: an APIError with status 401 gives true, one with 404 false. The pointer must not be null,
// because rethrowing a null one is undefined.
bool isSignedOut(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return e.status == 401;
    } catch (...) {
        return false;
    }
}

bool isUnreachable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const API::Unreachable&) {
        return true;
    } catch (...) {
        return false;
    }
}

FinishPlan failurePlan(const std::exception_ptr& error, const std::string& address) {
    FinishPlan plan;
    if (isSignedOut(error)) {
        plan.status = API::SIGNED_OUT_TRY_AGAIN;
        plan.seconds = STATUS_SECONDS;
    } else if (isUnreachable(error)) {
        // The reason may be the run's summary of the files that failed, not a few words.
        plan.status =
            "✕ The drive at " + address + " cannot be reached — " + platform::errorText(error);
        plan.seconds = FAILURE_SECONDS;
    } else {
        plan.status = failureText(platform::errorText(error));
        plan.seconds = FAILURE_SECONDS;
    }
    // Title and sound are common to the three kinds of failure; only the status text and its
    // duration differ.
    plan.title = failureTitle();
    plan.sound = "Basso";
    return plan;
}

FinishPlan successPlan(std::size_t links, std::int64_t linkDays, bool copied) {
    FinishPlan plan;
    // The number of links also serves as the number of files: 3 copied links read "Uploaded 3
    // files. 3 links copied". The lifetime in days appears only in the texts for a single link.
    const std::string n = std::to_string(links);
    const std::string days = std::to_string(linkDays);
    if (!copied) {
        // The user has to act on this one: it stays as long as a failure.
        if (links == 1) {
            plan.status = "✓ Uploaded. Link ready (lasts " + days + " days)" + NOT_ON_CLIPBOARD_ONE;
            plan.title = successTitle("Link ready");
        } else {
            plan.status =
                "✓ Uploaded " + n + " files. " + n + " links ready" + NOT_ON_CLIPBOARD_MANY;
            plan.title = successTitle(n + " links ready");
        }
        plan.seconds = FAILURE_SECONDS;
    } else if (links == 1) {
        plan.status = "✓ Uploaded. Link copied (lasts " + days + " days)";
        plan.title = successTitle("Link copied");
        plan.seconds = STATUS_SECONDS;
    } else {
        plan.status = "✓ Uploaded " + n + " files. " + n + " links copied";
        plan.title = successTitle(n + " links copied");
        plan.seconds = STATUS_SECONDS;
    }
    plan.sound = "Glass";
    return plan;
}

}  // namespace

bool endedSession(const Outcome& outcome) {
    // Null when the outcome holds links, so a successful upload yields false without any rethrow.
    const auto* error = std::get_if<std::exception_ptr>(&outcome);
    return error && isSignedOut(*error);
}

SignOutPlan signOutPlan(const std::exception_ptr& failure) {
    // The null test must come first, since isSignedOut rethrows its argument. A 401 counts as
    // ended too: the drive knows no such session.
    if (!failure || isSignedOut(failure)) return {API::SIGNED_OUT, STATUS_SECONDS, true};
    return {
        API::NOT_SIGNED_OUT + " — the session may still be open: " + platform::errorText(failure),
        FAILURE_SECONDS, false};
}

NoticePlan noticePlan(const Outcome& outcome, bool copied, std::int64_t linkDays,
                      const std::string& address, const std::optional<std::string>& notKept) {
    NoticePlan notice;
    const auto* links = std::get_if<std::vector<Recent>>(&outcome);
    if (!links) {
        const std::exception_ptr& error = std::get<std::exception_ptr>(outcome);
        notice.persistent = true;
        if (isSignedOut(error)) {
            notice.summary = API::SIGNED_OUT_TRY_AGAIN;
            notice.body = "The drive ended the session. Drop the files again to sign in.";
        } else if (isUnreachable(error)) {
            notice.summary = "✕ Upload failed";
            // The reason on a line of its own: for a run it is the summary of the files that
            // failed ("1 of 2 failed. First: …"), not a few words that end the sentence.
            notice.body =
                "The drive at " + address + " cannot be reached.\n" + platform::errorText(error);
        } else {
            notice.summary = "✕ Upload failed";
            notice.body = platform::errorText(error) + "\nThe drive: " + address;
        }
        return notice;
    }
    const std::size_t count = links->size();
    const std::string n = std::to_string(count);
    const std::string days = std::to_string(linkDays) + " days";
    notice.summary = count == 1 ? "✓ Uploaded" : "✓ Uploaded " + n + " files";
    // Tested before the copy result, which says nothing useful when there was no link to copy.
    if (count == 0) {
        notice.body = "The drive gave no links.";
    } else if (!copied) {
        notice.body = (count == 1 ? "1 link" : n + " links") +
                      " ready, not on the clipboard — use " + COPY_LINKS +
                      " or the menu's recent links";
    } else if (count == 1) {
        notice.body = "The link is on the clipboard; it lasts " + days + ".";
    } else {
        notice.body = n + " links on the clipboard, one per line; they last " + days + ".";
    }
    // Reached on success only, as failures returned above; it is appended to whichever body was
    // chosen.
    if (notKept) notice.body += "\nNot kept in the recent links: " + *notKept;
    // Independent of the copy result, so the button is offered even when the links already reached
    // the clipboard.
    notice.offerCopyLinks = count > 0;
    return notice;
}

NoticePlan unreachableNotice(const std::vector<std::string>& names, const std::string& address,
                             const std::string& why) {
    NoticePlan notice;
    notice.summary = "✕ Nothing uploaded";
    notice.body = "The drive at " + address + " cannot be reached: " + why +
                  "\nNot uploaded: " + namedFiles(names);
    notice.persistent = true;
    return notice;
}

FinishPlan finishPlan(const Outcome& outcome, std::int64_t linkDays, bool copied,
                      const std::string& address) {
    // A failure uses only the address, a success only the link lifetime and the copy result.
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        return failurePlan(*error, address);
    }
    return successPlan(std::get<std::vector<Recent>>(outcome).size(), linkDays, copied);
}

}  // namespace menubar
