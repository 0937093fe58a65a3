#pragma once

#include <cstdint>
#include <string>

namespace menubar {

// What the status item shows beside its icon: the short text, and what that text means, so a
// desktop that draws the title as a badge on the icon never has to read it back out of the text.
// Header only: the shell draws titles without linking the controller.
struct StatusTitle {
    enum class Kind { plain, progress, success, failure };
    Kind kind = Kind::plain;
    // " 3/10", " ✓ Link copied", " ✕"; empty for the icon alone.
    std::string text;
    // Progress only: files done so far and in all.
    std::int64_t done = 0;
    std::int64_t total = 0;

    bool operator==(const StatusTitle&) const = default;
};

// The title while an upload runs: " 3/10".
inline StatusTitle progressTitle(std::int64_t done, std::int64_t total) {
    return {StatusTitle::Kind::progress, " " + std::to_string(done) + "/" + std::to_string(total),
            done, total};
}

// An upload's final title: " ✓ " and `what` on success, " ✕" on failure.
inline StatusTitle successTitle(const std::string& what) {
    return {StatusTitle::Kind::success, " ✓ " + what, 0, 0};
}
inline StatusTitle failureTitle() { return {StatusTitle::Kind::failure, " ✕", 0, 0}; }

}  // namespace menubar
