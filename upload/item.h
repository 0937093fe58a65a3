#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// One file to upload: the regular file on the local disk and its path relative to the drop,
// components joined by "/". The file is kept as text, not as a std::filesystem::path, which holds
// each of its parsed components besides: several times the text's own size, and for a drop of a
// hundred thousand files most of the run's memory. For the same reason the relative path, which
// collecting makes the end of the file's path, is kept as where it starts there; only one that is
// not (a name repaired to UTF-8, an item made by hand) is kept apart.
class Item {
  public:
    Item() = default;
    Item(std::string file, std::string_view relPath);
    Item(const Item& other);
    Item(Item&&) noexcept = default;
    Item& operator=(const Item& other);
    Item& operator=(Item&&) noexcept = default;
    ~Item() = default;

    const std::string& file() const { return file_; }
    // Ended by a NUL, as a std::string is: its data() can be handed on as C text.
    std::string_view relPath() const {
        return own_ ? std::string_view(*own_) : std::string_view(file_).substr(relAt_);
    }
    void setRelPath(std::string_view relPath);

    bool operator==(const Item& other) const {
        return file_ == other.file_ && relPath() == other.relPath();
    }

  private:
    std::string file_;
    std::unique_ptr<std::string> own_;  // the relative path when it is not the file's end
    std::uint32_t relAt_ = 0;
};
