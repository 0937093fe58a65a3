#pragma once

#include "tests/support/child_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

// Headless Chromium driven through chromedriver's WebDriver protocol: enough to load a page,
// run script in it, click, type and take screenshots. Throws std::runtime_error when the
// browser cannot be started or refuses a command.
class WebDriver {
  public:
    // `profile` is a folder of the test's own for the browser's profile.
    explicit WebDriver(const std::filesystem::path& profile);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    void navigate(const std::string& url);
    void resize(int width, int height);
    // Makes the page see the colour scheme ("light" or "dark") a user would have chosen.
    void colorScheme(const std::string& scheme);
    // Runs the script's body with `args` as `arguments`; returns what it returns. An element it
    // returns is a WebDriver element reference, usable with click() and type().
    nlohmann::json run(const std::string& script,
                       const nlohmann::json& args = nlohmann::json::array());
    // Waits, inside the browser, until the expression is truthy, and returns its value; throws
    // after about 20 seconds.
    nlohmann::json waitFor(const std::string& expression,
                           const nlohmann::json& args = nlohmann::json::array());
    void click(const nlohmann::json& element);
    void type(const nlohmann::json& element, const std::string& text);
    void clear(const nlohmann::json& element);
    void screenshot(const std::filesystem::path& file);

  private:
    nlohmann::json command(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nlohmann::json::object());
    std::string elementPath(const nlohmann::json& element) const;

    std::unique_ptr<ChildProcess> driver_;
    std::unique_ptr<httplib::Client> client_;
    std::string session_;
};
