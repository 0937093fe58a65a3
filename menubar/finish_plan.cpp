#include "menubar/finish_plan.h"

#include "api/api_error.h"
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
        plan.status = SIGNED_OUT_TRY_AGAIN;
        plan.seconds = STATUS_SECONDS;
    } else {
        plan.status = failureText(platform::errorText(error));
        plan.seconds = FAILURE_SECONDS;
    }
    plan.title = " ✕";
    plan.sound = "Basso";
    return plan;
}

FinishPlan successPlan(const std::vector<Recent>& records, std::int64_t linkDays) {
    FinishPlan plan;
    const std::string n = std::to_string(records.size());
    if (records.size() == 1) {
        plan.status = "✓ Uploaded. Link copied (lasts " + std::to_string(linkDays) + " days)";
        plan.title = " ✓ Link copied";
    } else {
        plan.status = "✓ Uploaded " + n + " files. " + n + " links copied";
        plan.title = " ✓ " + n + " links copied";
    }
    plan.seconds = STATUS_SECONDS;
    plan.sound = "Glass";
    plan.clipboard = linkLines(records);
    plan.addRecents = records;
    return plan;
}

}  // namespace

NoticePlan noticePlan(const Outcome& outcome, const std::string& status) {
    NoticePlan notice;
    notice.summary = status;
    const auto* links = std::get_if<std::vector<Recent>>(&outcome);
    const std::size_t count = links ? links->size() : 0;
    if (count == 0) {
        notice.body = "No links";
    } else {
        notice.body =
            (count == 1 ? "1 link" : std::to_string(count) + " links") + " on the clipboard";
    }
    notice.persistent = links == nullptr;
    notice.offerCopyLinks = count > 0;
    return notice;
}

FinishPlan finishPlan(const Outcome& outcome, std::int64_t linkDays) {
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) return failurePlan(*error);
    return successPlan(std::get<std::vector<Recent>>(outcome), linkDays);
}

}  // namespace menubar
