#pragma once

// A drop uploaded with the program's own engine, for the end-to-end tests against real drives:
// the files' bytes by key, and the checks every such test makes of the links it gets back.
#include "recents/recent.h"
#include "upload/item.h"
#include "upload/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

inline std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Each item's bytes under the key it is stored with.
inline std::map<std::string, std::string> expectedBytes(const std::vector<Item>& items,
                                                        const std::string& into) {
    std::map<std::string, std::string> expected;
    for (const Item& item : items)
        expected[into + std::string(item.relPath())] = bytesOf(item.file());
    return expected;
}

// Uploads the items and checks one progress report and one link per item.
inline std::vector<Recent> uploadEach(const std::vector<Item>& items, const std::string& into) {
    std::atomic<int> progress{0};
    std::vector<Recent> links =
        Uploader::run(items, into, [&](std::int64_t, std::int64_t) { ++progress; });
    EXPECT_EQ(progress.load(), static_cast<int>(items.size()));
    EXPECT_EQ(links.size(), items.size());
    return links;
}

// Text files uploaded with the program's engine are served with their character set exactly when
// their bytes are UTF-8: each file's link, fetched by `typeOf`, answers with the type expected.
inline void expectTextServedWithItsCharset(
    const std::filesystem::path& folder, const std::string& into,
    const std::function<std::string(const std::string& url)>& typeOf) {
    const struct {
        const char* name;
        std::string bytes;
        const char* type;
    } cases[] = {
        {"utf8.txt", "caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\n", "text/plain; charset=utf-8"},
        {"latin1.txt", "caf\xe9\n", "text/plain"},
        {"empty.txt", "", "text/plain; charset=utf-8"},
        {"bom.csv",
         "\xef\xbb\xbf"
         "a,caf\xc3\xa9\n",
         "text/csv; charset=utf-8"},
    };
    std::vector<Item> items;
    for (const auto& c : cases) {
        writeFile(folder / c.name, c.bytes);
        items.push_back({folder / c.name, c.name});
    }
    const std::vector<Recent> links = uploadEach(items, into);
    ASSERT_EQ(links.size(), std::size(cases));
    for (const auto& c : cases) {
        const auto link = std::find_if(links.begin(), links.end(), [&](const Recent& recent) {
            return recent.name == into + c.name;
        });
        ASSERT_NE(link, links.end()) << c.name;
        EXPECT_EQ(typeOf(link->url), c.type) << c.name;
    }
}

// The same drop uploaded again gets keys of its own, and the links of the first upload still
// serve the first upload's bytes: nothing stored is replaced.
inline void expectNothingReplacedByAnotherUpload(
    const std::vector<Item>& items, const std::string& into, const std::vector<Recent>& links,
    const std::map<std::string, std::string>& expected,
    const std::function<std::string(const std::string& url)>& fetch) {
    const std::vector<Recent> again = Uploader::run(items, into, [](std::int64_t, std::int64_t) {});
    ASSERT_EQ(again.size(), items.size());
    for (const Recent& link : again) {
        EXPECT_FALSE(expected.contains(link.name)) << link.name;
        EXPECT_THAT(link.name, testing::HasSubstr(" (2)"));
    }
    for (const Recent& link : links) {
        EXPECT_TRUE(fetch(link.url) == expected.at(link.name)) << link.name;
    }
}

}  // namespace e2e
