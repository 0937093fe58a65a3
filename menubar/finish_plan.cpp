#include "menubar/finish_plan.h"

#include "api/api_error.h"
#include "api/sign_in.h"
#include "menubar/status_texts.h"
#include "platform/error_text.h"

namespace menubar {

namespace {

bool isSignedOut(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return e.status == 401;
    } catch (...) {
        return false;
    }
}

FinishPlan failurePlan(const std::exception_ptr& error) {
    FinishPlan plan;
    if (isSignedOut(error)) {
        plan.status = API::SIGNED_OUT_TRY_AGAIN;
        plan.seconds = STATUS_SECONDS;
    } else {
        plan.status = failureText(platform::errorText(error));
        plan.seconds = FAILURE_SECONDS;
    }
    plan.title = failureTitle();
    plan.sound = "Basso";
    return plan;
}

FinishPlan successPlan(std::size_t links, std::int64_t linkDays, bool copied) {
    FinishPlan plan;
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

NoticePlan noticePlan(const Outcome& outcome, const std::string& status, bool copied) {
    NoticePlan notice;
    notice.summary = status;
    const auto* links = std::get_if<std::vector<Recent>>(&outcome);
    const std::size_t count = links ? links->size() : 0;
    const std::string counted = count == 1 ? "1 link" : std::to_string(count) + " links";
    if (count == 0) {
        notice.body = "No links";
    } else if (copied) {
        notice.body = counted + " on the clipboard";
    } else {
        notice.body = counted + " ready, not on the clipboard — use " + COPY_LINKS +
                      " or the menu's recent links";
    }
    notice.persistent = links == nullptr;
    notice.offerCopyLinks = count > 0;
    return notice;
}

FinishPlan finishPlan(const Outcome& outcome, std::int64_t linkDays, bool copied) {
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) return failurePlan(*error);
    return successPlan(std::get<std::vector<Recent>>(outcome).size(), linkDays, copied);
}

}  // namespace menubar
