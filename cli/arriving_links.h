#pragma once

#include "recents/recent.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

// The links of a run as they arrive, a batch at a time, in their order: kept as the text they are
// put out as (one a line, or the elements of the JSON array), and as records only as far as the
// recent list keeps them (RECENTS_KEEP). A run of a hundred thousand files holds each link once,
// as its text, not as a record with its key besides; and each text as what it does not share
// with the one before (links of one drive differ in their ends only): the bytes it shares at its
// start, the length of the rest, and the rest.
class ArrivingLinks {
  public:
    explicit ArrivingLinks(bool json) : json_(json) {}
    void add(const std::vector<Recent>& batch);
    std::size_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    // What `vezo upload` prints: the links in their order, a line each, or as one JSON array
    // (linksJson()) and its line feed.
    void write(std::ostream& out) const;
    // The first of them, as many as the recent list keeps.
    const std::vector<Recent>& first() const { return first_; }

  private:
    void keep(const std::string& text);
    bool json_;
    std::string last_;
    // A text per batch: one text for them all would grow by doubling, to up to twice its size.
    std::vector<std::string> texts_;
    std::vector<Recent> first_;
    std::size_t count_ = 0;
};

}  // namespace cli
