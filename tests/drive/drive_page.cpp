/*
 * Works the drive's page through small scripts run in the browser, passing the elements they
 * return on to later calls as JSON. Scripts given to `run` are function bodies that read
 * `arguments`; those given to `waitFor` are expressions that read `args` and end the wait by
 * becoming truthy. `upload` and `drop` clear the status line, start the transfer and then share
 * one wait for its end, in that order. `stopSharing` and `remove` find a row by its key and reach
 * their action through `more`.
 */
#include "tests/drive/drive_page.h"

#include <cstdint>

namespace drive_page {

using nlohmann::json;

void signIn(WebDriver& browser, const std::string& url, const std::string& password) {
    browser.navigate(url);
    // The && chain yields the password field itself once the form shows, so the wait hands back
    // the element to type into. The newline after the password acts as Enter and submits the form.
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
    // An empty box is falsy, so the wait goes on until the link has been filled in.
    return browser.waitFor(
        "(() => { const box = args[0].querySelector('.link input'); return box.value; })()",
        json::array({row}));
}

namespace {

// Clears the status line, so that only the outcome of the upload started next ends the wait.
void clearStatus(WebDriver& browser) {
    // Without this, "stored" left by an earlier upload could satisfy the wait in `outcome` before
    // the new one had begun.
    browser.run("document.getElementById('status').textContent = '';");
}

// Waits until the upload has ended; returns the rows of the files it stored, by key.
std::map<std::string, json> outcome(WebDriver& browser) {
    // The busy sign is no proof by itself, as it can be hidden before the upload starts; the
    // status text must agree. "failed" ends the wait as well as "stored".
    browser.waitFor(
        "document.getElementById('upload-busy').hidden && "
        "/stored|failed/.test(document.getElementById('status').textContent)");
    json rows = browser.run(
        "return Array.from(document.querySelectorAll('#upload-stored li'), "
        "  li => [li.dataset.key, li]);");
    std::map<std::string, json> byKey;
    // The map sorts by key, so the page's order is lost; of two rows with one key the later stays.
    for (const json& row : rows) byKey[row[0]] = row[1];
    return byKey;
}

}  // namespace

std::map<std::string, json> upload(WebDriver& browser,
                                   const std::vector<std::filesystem::path>& files) {
    std::string paths;
    // WebDriver takes several files for one input as paths parted by newlines, with none before
    // the first or after the last.
    for (const auto& file : files) paths += (paths.empty() ? "" : "\n") + file.string();
    clearStatus(browser);
    browser.type(browser.run("return document.getElementById('upload-input');"), paths);
    return outcome(browser);
}

std::map<std::string, json> drop(WebDriver& browser, const json& files) {
    clearStatus(browser);
    // `files` must be an array of arrays: nlohmann turns a braced list made up of string-led pairs
    // into an object, which for...of cannot walk. The event bubbles, so a listener above `main`
    // hears it too.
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

json more(WebDriver& browser, const json& row, const std::string& action) {
    browser.click(browser.run("return arguments[0].querySelector('.more');", json::array({row})));
    // Yields false while the menu is hidden and null while it has no such action, so the wait ends
    // only with an element that can be clicked.
    return browser.waitFor(
        "(() => { const menu = args[0].querySelector('.more-menu');"
        "  return !menu.hidden && menu.querySelector(args[1]); })()",
        json::array({row, action}));
}

std::string note(WebDriver& browser, const json& row) {
    return browser.run("return arguments[0].querySelector('.note').textContent;",
                       json::array({row}));
}

void stopSharing(WebDriver& browser, const std::string& key) {
    json row = browser.waitFor(ROW, json::array({key}));
    browser.click(more(browser, row, ".unshare"));
    browser.waitFor("args[0].querySelector('.note').textContent.endsWith('no longer work.')",
                    json::array({row}));
}

void remove(WebDriver& browser, const std::string& key) {
    json row = browser.waitFor(ROW, json::array({key}));
    browser.click(more(browser, row, ".delete"));
    // Waits for the focus to reach the confirming button, not just for the box to open, and
    // returns that focused button as the one to click.
    browser.click(browser.waitFor(
        "(() => { const box = args[0].querySelector('.confirm');"
        "  return !box.hidden && document.activeElement === box.querySelector('.danger')"
        "    && document.activeElement; })()",
        json::array({row})));
    // Looks the key up afresh, since a reference to an element taken off the page would be stale.
    browser.waitFor("!(" + std::string(ROW) + ")", json::array({key}));
}

std::vector<std::string> lowContrast(WebDriver& browser) {
    // Layers are gathered from the element outwards and painted in reverse, over white if none is
    // opaque. Half-transparent black text on white blends to 127.5 per channel, luminance 0.214,
    // so the ratio is 1.05 / 0.264 = 3.98 and the text is listed. `rgba` reads bare numbers in
    // order, so it relies on colours computed in rgb() form.
    return browser.run(R"js(
        const rgba = (text) => {
          const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
          return { r, g, b, a };
        };
        const over = (top, under) => ({
          r: top.r * top.a + under.r * (1 - top.a),
          g: top.g * top.a + under.g * (1 - top.a),
          b: top.b * top.a + under.b * (1 - top.a),
          a: 1,
        });
        // The backgrounds from the element down to the first opaque one, laid over each other.
        const backgroundOf = (element) => {
          const layers = [];
          for (let node = element; node; node = node.parentElement) {
            const colour = rgba(getComputedStyle(node).backgroundColor);
            if (colour.a > 0) layers.push(colour);
            if (colour.a >= 1) break;
          }
          let colour = { r: 255, g: 255, b: 255, a: 1 };
          for (const layer of layers.reverse()) colour = over(layer, colour);
          return colour;
        };
        const luminance = ({ r, g, b }) => {
          const linear = (c) => {
            const s = c / 255;
            return s <= 0.04045 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
          };
          return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
        };
        const shown = (element) => element.getClientRects().length > 0 &&
          getComputedStyle(element).visibility === "visible" &&
          !element.closest(":disabled, .disabled");
        const texts = Array.from(document.querySelectorAll("body *")).filter((element) =>
          Array.from(element.childNodes).some((node) =>
            node.nodeType === Node.TEXT_NODE && node.textContent.trim()) ||
          (element.tagName === "INPUT" && element.value));
        const low = [];
        for (const element of texts.filter(shown)) {
          const background = backgroundOf(element);
          const text = over(rgba(getComputedStyle(element).color), background);
          const [light, dark] = [luminance(text), luminance(background)].sort((a, b) => b - a);
          const ratio = (light + 0.05) / (dark + 0.05);
          if (ratio < 4.5) {
            low.push((element.value || element.textContent).trim().slice(0, 40) + ": " +
                     ratio.toFixed(2));
          }
        }
        return low;
    )js");
}

std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed start makes every run give the same
        // bytes, the first being 211. The top byte is taken because the low bits of such a
        // generator repeat after short cycles.
        state = state * 1'103'515'245u + 12'345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace drive_page
