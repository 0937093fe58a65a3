#pragma once

#include "api/session.h"
#include "fake_desktop.h"
#include "menubar/app_delegate.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// The upload run as the test scripts it: records what it was given and does what `behaviour`
// says (by default: report each file and return no link).
struct ScriptedRun {
    using Progress = std::function<void(std::int64_t, std::int64_t)>;

    std::vector<std::vector<Item>> items;
    std::vector<std::string> prefixes;
    std::function<std::vector<Recent>(const std::vector<Item>&, const Progress&)> behaviour =
        [](const std::vector<Item>&, const Progress&) { return std::vector<Recent>{}; };

    AppDelegate::UploadRun function() {
        return [this](const std::vector<Item>& given, const std::string& into,
                      const Progress& progress) {
            items.push_back(given);
            prefixes.push_back(into);
            return behaviour(given, progress);
        };
    }
};

// A controller on the recording desktop, with its preferences in a fresh folder.
class ControllerTest : public ::testing::Test {
  protected:
    // Launches with `stored` as the saved recent list, then forgets the launch's calls.
    void launch(const std::vector<Recent>& stored = {});

    // A file of `bytes` under the test's folder.
    std::filesystem::path file(const std::string& name, const std::string& bytes = "x");

    TempDir temp;
    // The API's requests and cookie store, with a jar of the test's own.
    API::Session apiSession{API::SessionOptions{temp.path() / "private" / "cookies.txt", 20}};
    API::SessionScope apiScope{apiSession};
    platform::PreferenceStore preferences{temp.path() / "preferences"};
    FakeDesktop desktop;
    ScriptedRun run;
    std::shared_ptr<AppDelegate> app = AppDelegate::create(desktop, preferences, apiDriveClient(),
                                                           platform::systemClock(), run.function());
};

// n records named `<stem>0` … with links https://link/<stem>0 …, none of them expired
std::vector<Recent> records(int n, const std::string& stem);

inline std::vector<std::string> lines(std::initializer_list<std::string> list) { return list; }
