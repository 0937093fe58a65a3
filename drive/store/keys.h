#pragma once

#include <optional>
#include <string>
#include <string_view>

// Object keys: the prefix a client sends followed by the file's relative name, "/" separating
// folders. A key names an object inside the drive and nothing else, so every key is checked
// before it is used.
namespace drive {

// Why the key cannot be used (a short sentence), or nullopt when it can.
std::optional<std::string> keyProblem(std::string_view key);

// The n-th numbered form of a key (n ≥ 2): "a/b.txt" → "a/b (2).txt", "a/.profile" →
// "a/.profile (2)", "a/archive.tar.gz" → "a/archive.tar (2).gz". A long stem is shortened so
// that the name stays within its length limits.
std::string numberedKey(std::string_view key, int n);

// Throws DriveError 400 naming the problem when the key cannot be used. Every key a request
// names goes through this before it reaches a store.
void requireUsableKey(std::string_view key);

// The key as it appears in a message: quoted, and cut short when long.
std::string quotedKey(std::string_view key);

// The key's last component: the name a downloaded file gets.
std::string_view fileName(std::string_view key);

}  // namespace drive
