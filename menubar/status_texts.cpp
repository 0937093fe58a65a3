#include "menubar/status_texts.h"

#include "api/api_error.h"

namespace menubar {

std::string progressTitle(std::int64_t done, std::int64_t total) {
    return " " + std::to_string(done) + "/" + std::to_string(total);
}

std::string linksCopiedText(std::size_t count) {
    return "✓ " + std::to_string(count) + " links copied";
}

std::string linkLines(const std::vector<Recent>& records) {
    std::string lines;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) lines += '\n';
        lines += records[i].url;
    }
    return lines;
}

std::string recentsNotSavedText(const std::string& status, const std::string& why) {
    return status + " — not kept in the recent links: " + why;
}

std::string failureText(const std::string& text) { return "✕ " + text; }

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace menubar
