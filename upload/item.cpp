#include "upload/item.h"

#include <limits>

Item::Item(std::string file, std::string_view relPath) : file_(std::move(file)) {
    setRelPath(relPath);
}

Item::Item(const Item& other) : file_(other.file_), relAt_(other.relAt_) {
    if (other.own_) own_ = std::make_unique<std::string>(*other.own_);
}

Item& Item::operator=(const Item& other) {
    if (this != &other) *this = Item(other);
    return *this;
}

void Item::setRelPath(std::string_view relPath) {
    const bool tail = std::string_view(file_).ends_with(relPath) &&
                      file_.size() - relPath.size() <= std::numeric_limits<std::uint32_t>::max();
    if (tail) {
        relAt_ = static_cast<std::uint32_t>(file_.size() - relPath.size());
        own_.reset();
    } else {
        relAt_ = 0;
        own_ = std::make_unique<std::string>(relPath);
    }
}
