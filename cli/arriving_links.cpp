#include "cli/arriving_links.h"

#include "cli/json_output.h"
#include "recents/recents_store.h"

#include <algorithm>
#include <string_view>

namespace cli {

namespace {

// Sizes as 7 bits a byte, least first, each byte but the last with its high bit set.
void putSize(std::string& out, std::size_t size) {
    for (; size >= 0x80; size >>= 7) out += static_cast<char>((size & 0x7F) | 0x80);
    out += static_cast<char>(size);
}

std::size_t takeSize(std::string_view in, std::size_t& at) {
    std::size_t size = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(in[at++]);
        size |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if (byte < 0x80) return size;
    }
}

}  // namespace

void ArrivingLinks::add(const std::vector<Recent>& batch) {
    texts_.emplace_back();
    for (const Recent& link : batch) {
        std::string text = json_ && count_ > 0 ? "," : "";
        text += json_ ? linkJson(link) : link.url + "\n";
        keep(text);
        // Only the first are kept in the recent list, which puts a run's links before the ones
        // it held.
        if (first_.size() < RECENTS_KEEP) first_.push_back(link);
        ++count_;
    }
    texts_.back().shrink_to_fit();
}

void ArrivingLinks::keep(const std::string& text) {
    const std::size_t shared = static_cast<std::size_t>(
        std::mismatch(text.begin(), text.end(), last_.begin(), last_.end()).first - text.begin());
    std::string& kept = texts_.back();
    putSize(kept, shared);
    putSize(kept, text.size() - shared);
    kept.append(text, shared);
    last_ = text;
}

void ArrivingLinks::write(std::ostream& out) const {
    if (json_) out << "[";
    std::string text;
    for (const std::string& kept : texts_) {
        for (std::size_t at = 0; at < kept.size();) {
            text.resize(takeSize(kept, at));
            const std::size_t rest = takeSize(kept, at);
            text.append(kept, at, rest);
            at += rest;
            out << text;
        }
    }
    if (json_) out << "]\n";
}

}  // namespace cli
