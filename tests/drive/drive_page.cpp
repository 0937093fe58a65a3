/*
 * Works the drive's page from the tests by running short scripts in the browser and waiting for
 * what the page then shows. Picking files and dropping them take one path: the status line is
 * emptied, the upload is started, and the wait ends on a stored or failed message, after which the
 * stored rows are read back by key. The state is the page's own, so signing in comes first and one
 * upload has to end before the next starts.
 */
#include "tests/drive/drive_page.h"

#include <cstdint>

namespace drive_page {

using nlohmann::json;

void signIn(WebDriver& browser, const std::string& url, const std::string& password) {
    browser.navigate(url);
    // The && yields its last operand, so the wait hands back the password field once the form is
    // visible. The newline is the Enter key that submits it.
    browser.type(browser.waitFor("!document.getElementById('sign-in').hidden && "
                                 "document.getElementById('password')"),
                 password + "\n");
    browser.waitFor("!document.getElementById('files').hidden");
}

std::string status(WebDriver& browser) {
    return browser.run("return document.getElementById('status').textContent;");
}

std::string copyLink(WebDriver& browser, const json& row) {
    browser.click(browser.run("return arguments[0].querySelector('.copy');", json::array({row})));
    return browser.waitFor(
        "(() => { const box = args[0].querySelector('.link input'); return box.value; })()",
        json::array({row}));
}

namespace {

// Clears the status line, so that only the outcome of the upload started next ends the wait.
void clearStatus(WebDriver& browser) {
    browser.run("document.getElementById('status').textContent = '';");
}

// Waits until the upload has ended; returns the rows of the files it stored, by key.
std::map<std::string, json> outcome(WebDriver& browser) {
    // A hidden busy mark alone is not enough, since it may not have appeared yet right after the
    // start; the emptied text tells an ended upload from one not begun.
    browser.waitFor(
        "document.getElementById('upload-busy').hidden && "
        "/stored|failed/.test(document.getElementById('status').textContent)");
    json rows = browser.run(
        "return Array.from(document.querySelectorAll('#upload-stored li'), "
        "  li => [li.dataset.key, li]);");
    std::map<std::string, json> byKey;
    for (const json& row : rows) byKey[row[0]] = row[1];
    return byKey;
}

}  // namespace

std::map<std::string, json> upload(WebDriver& browser,
                                   const std::vector<std::filesystem::path>& files) {
    std::string paths;
    // WebDriver file inputs take several paths as one text, with a newline between them.
    for (const auto& file : files) paths += (paths.empty() ? "" : "\n") + file.string();
    clearStatus(browser);
    browser.type(browser.run("return document.getElementById('upload-input');"), paths);
    return outcome(browser);
}

std::map<std::string, json> drop(WebDriver& browser, const json& files) {
    clearStatus(browser);
    browser.run(
        "const carried = new DataTransfer();"
        "for (const [name, text] of arguments[0]) carried.items.add(new File([text], name));"
        "document.querySelector('main').dispatchEvent(new DragEvent('drop',"
        "  { dataTransfer: carried, bubbles: true, cancelable: true }));",
        json::array({files}));
    return outcome(browser);
}

std::vector<std::string> failures(WebDriver& browser) {
    return browser.run(
        "return Array.from(document.querySelectorAll('#upload-failed li'), li => li.textContent);");
}

void stopSharing(WebDriver& browser, const std::string& key) {
    json row = browser.waitFor(ROW, json::array({key}));
    browser.run("document.getElementById('status').textContent = '';");
    browser.click(
        browser.run("return arguments[0].querySelector('.unshare');", json::array({row})));
    browser.waitFor("document.getElementById('status').textContent.endsWith('no longer work.')");
}

std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps at 2^32, and the top byte is taken because the low bits of
        // such a generator repeat soon. The first state is 3554416254, which gives the byte 0xD3.
        state = state * 1'103'515'245u + 12'345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace drive_page
