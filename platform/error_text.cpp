/*
 * Turns an error into text by testing its dynamic type, with the library types tried before the
 * plain what().
 */
#include "platform/error_text.h"

#include "platform/quoted_name.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <new>

namespace platform {

std::string errorText(const std::exception& error) {
    if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        std::string text = fs->code().message();
        // path1() is empty when the error carries no path; the system's reason then stands alone.
        if (!fs->path1().empty()) text = quotedName(fs->path1().string()) + ": " + text;
        return text;
    }
    if (dynamic_cast<const nlohmann::json::exception*>(&error)) {
        return "The data could not be read or written as JSON.";
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "There was not enough memory.";
    return error.what();
}

std::string errorText(const std::exception_ptr& error) {
    try {
        // The pointer must not be null: rethrow_exception() has that as a precondition.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace platform
