/*
 * Runs a headless Chromium for tests by sending JSON over HTTP to a chromedriver process it starts
 * itself. The constructor finds a port, waits for chromedriver to report its start and opens one
 * browser session, whose id then goes into the path of later requests. The page actions all end in
 * command(), which turns a missing answer or a non-200 status into an exception and otherwise
 * hands back the answer's "value". Script results can hold element references, and elementPath()
 * turns such a reference into the path that click, type and clear use.
 */
#include "tests/drive/web_driver.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace {

using nlohmann::json;

// The key under which an element reference carries its id. elementPath() reads it with at(), so an
// object without the key throws instead of giving a broken path.
constexpr const char* ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// A port no one listens on now. chromedriver cannot be told to pick one itself.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, which lets the kernel choose a free one; getsockname then reads
    // back which it was. The socket is closed before returning, so that chromedriver can bind the
    // port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Gathers six bits per character and emits a byte once eight are there. For "TWFu" the digits are
// 19, 22, 5 and 46: after the second, value is 1238 with 12 bits, and 1238 >> 4 is 77, "M"; the
// rest give "a" and "n".
std::string decodeBase64(const std::string& text) {
    static const std::string ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0;
    unsigned value = 0;
    for (char c : text) {
        std::size_t digit = ALPHABET.find(c);
        // Skips padding and line breaks. The bits left over before "=" are never emitted: "TQ=="
        // gives just "M", with four bits dropped.
        if (digit == std::string::npos) continue;
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

WebDriver::WebDriver(const std::filesystem::path& profile) {
    int port = freePort();
    driver_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/chromedriver", "--port=" + std::to_string(port)},
        std::map<std::string, std::string>{});
    // Nothing may be sent before chromedriver listens, so its own start message is awaited first.
    // Its output goes into the error, as the only clue to why it failed.
    if (!driver_->waitForOutput("started successfully", 30)) {
        throw std::runtime_error("chromedriver did not start: " + driver_->output());
    }
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    // Longer than the 20 second script and 30 second page load limits set below, so chromedriver's
    // own error arrives before this client gives up.
    client_->set_read_timeout(60);
    json options = {
        {"binary", "/usr/bin/chromium"},
        {"args",
         {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
          "--no-first-run", "--window-size=1280,900", "--user-data-dir=" + profile.string()}}};
    json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", options}}}}}};
    json answer = command("POST", "/session", capabilities);
    session_ = answer.value("sessionId", "");
    if (session_.empty()) throw std::runtime_error("no browser session: " + answer.dump());
    // In milliseconds. The script limit is what ends a waitFor() whose expression never becomes
    // truthy.
    command("POST", "/session/" + session_ + "/timeouts", {{"script", 20000}, {"pageLoad", 30000}});
}

WebDriver::~WebDriver() {
    if (!session_.empty()) {
        // An exception leaving a destructor would end the whole test program.
        try {
            command("DELETE", "/session/" + session_);
        } catch (const std::exception&) {
            // The browser is gone already; chromedriver is stopped below either way.
        }
    }
    // The client goes first, so that no connection outlives the process it talks to.
    client_.reset();
    driver_.reset();
}

json WebDriver::command(const std::string& method, const std::string& path, const json& body) {
    // Only POST sends the body; it is ignored for GET and DELETE.
    httplib::Result answer = method == "GET" ? client_->Get(path.c_str())
                             : method == "DELETE"
                                 ? client_->Delete(path.c_str())
                                 : client_->Post(path.c_str(), body.dump(), "application/json");
    if (!answer) throw std::runtime_error("chromedriver did not answer " + path);
    // Parsing without exceptions lets an error page that is not JSON reach the status check below,
    // which reports its text. A 200 answer without a "value" comes back as null.
    json data = json::parse(answer->body, nullptr, false);
    if (answer->status != 200) {
        throw std::runtime_error(method + " " + path + " failed: " + answer->body);
    }
    return data.is_object() && data.contains("value") ? data["value"] : json();
}

void WebDriver::navigate(const std::string& url) {
    command("POST", "/session/" + session_ + "/url", {{"url", url}});
}

void WebDriver::resize(int width, int height) {
    command("POST", "/session/" + session_ + "/window/rect",
            {{"width", width}, {"height", height}});
}

void WebDriver::colorScheme(const std::string& scheme) {
    // The extra braces around name and value make "features" an array holding one object, not an
    // object.
    command("POST", "/session/" + session_ + "/goog/cdp/execute",
            {{"cmd", "Emulation.setEmulatedMedia"},
             {"params", {{"features", {{{"name", "prefers-color-scheme"}, {"value", scheme}}}}}}});
}

json WebDriver::run(const std::string& script, const json& args) {
    return command("POST", "/session/" + session_ + "/execute/sync",
                   {{"script", script}, {"args", args}});
}

// An async script gets its completion callback as the last argument, so the script splits that off
// and passes the rest to the expression as `args`. An exception while evaluating counts as "not
// yet", which lets an expression reach into elements that do not exist so far. A syntax error is
// thrown outside that try and fails at once.
json WebDriver::waitFor(const std::string& expression, const json& args) {
    // Checked in the browser on every animation frame, so the test thread never sleeps.
    std::string script =
        "const done = arguments[arguments.length - 1];"
        "const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);"
        "const test = new Function('args', 'return (' + " +
        json(expression).dump() +
        " + ');');"
        "const check = () => { let value = null; try { value = test(args); } catch (e) {}"
        "  if (value) done(value); else requestAnimationFrame(check); };"
        "check();";
    return command("POST", "/session/" + session_ + "/execute/async",
                   {{"script", script}, {"args", args}});
}

std::string WebDriver::elementPath(const json& element) const {
    return "/session/" + session_ + "/element/" + element.at(ELEMENT).get<std::string>();
}

void WebDriver::click(const json& element) { command("POST", elementPath(element) + "/click"); }

// Types after whatever the field already holds; call clear() first to replace it.
void WebDriver::type(const json& element, const std::string& text) {
    command("POST", elementPath(element) + "/value", {{"text", text}});
}

void WebDriver::clear(const json& element) { command("POST", elementPath(element) + "/clear"); }

void WebDriver::screenshot(const std::filesystem::path& file) {
    json png = command("GET", "/session/" + session_ + "/screenshot");
    std::filesystem::create_directories(file.parent_path());
    // The answer is a PNG in base64, so it is decoded and written in binary mode.
    std::ofstream(file, std::ios::binary) << decodeBase64(png.get<std::string>());
}
