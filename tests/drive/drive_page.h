#pragma once

#include "tests/drive/web_driver.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The drive's web page as the browser tests use it: each step as a person would take it, waiting
// in the browser for what the page shows when the step is done.
namespace drive_page {

// An expression for WebDriver::waitFor: the list's row of the file whose key is args[0]; null
// when the list does not show it.
inline constexpr const char* ROW =
    "Array.from(document.querySelectorAll('li.file')).find(r => r.dataset.key === args[0])";

// Opens the page at `url`, signs in and waits for the file list.
void signIn(WebDriver& browser, const std::string& url, const std::string& password);

// The status line's text.
std::string status(WebDriver& browser);

// Clicks "Copy link" in a row (of the list or of the files just uploaded) and returns the link
// it shows.
std::string copyLink(WebDriver& browser, const nlohmann::json& row);

// Picks the files in the upload input and waits until the upload has ended; returns the rows
// the page shows for the files it stored, by key.
std::map<std::string, nlohmann::json> upload(WebDriver& browser,
                                             const std::vector<std::filesystem::path>& files);
// The same for a drop on the page, of files made in the browser from {name, text} pairs.
std::map<std::string, nlohmann::json> drop(WebDriver& browser, const nlohmann::json& files);
// The texts of the page's list of files that failed in the last upload.
std::vector<std::string> failures(WebDriver& browser);

// Opens the row's "More" and returns its action that matches the selector (".unshare",
// ".delete") once it shows.
nlohmann::json more(WebDriver& browser, const nlohmann::json& row, const std::string& action);

// What the row says of the last thing done to its file.
std::string note(WebDriver& browser, const nlohmann::json& row);

// Clicks "Stop sharing" in the list's row of the key and waits until the row says it is done.
void stopSharing(WebDriver& browser, const std::string& key);

// Deletes the key's file through its row, confirming, and waits until the row is gone.
void remove(WebDriver& browser, const std::string& key);

// Every text the page shows (an element's own text, or an input's value) whose contrast with the
// background it stands on is below 4.5:1, as "text: ratio", from the browser's computed styles.
// Controls that are disabled are left out, as they need not be read.
std::vector<std::string> lowContrast(WebDriver& browser);

// Bytes that differ at every offset, so that a part stored in the wrong place shows.
std::string patternBytes(std::size_t size);

}  // namespace drive_page
