// The drive's page: sign in, upload, see what is stored, share it, stop sharing it, open it,
// delete it. Everything the drive sends is put into the page as text, never as markup.
import { collectDropped, collectPicked, droppedEntries } from "./collect.js";
import { Upload } from "./upload.js";

(() => {
  const LINK_DAYS = 7;
  const DROP_PREFIX = "Vezo/";
  const PAGE = 1000;
  const PAGES_MAX = 50;

  const $ = (id) => document.getElementById(id);
  let files = [];
  // The upload under way, or null.
  let upload = null;

  class DriveError extends Error {
    constructor(message, status) {
      super(message);
      this.status = status;
    }
  }

  // A drive request: a GET, or a POST of `body` as JSON. Throws DriveError with the drive's
  // "error" text when the answer is a failure.
  async function request(path, body) {
    const options = { credentials: "same-origin", cache: "no-store" };
    if (body !== undefined) {
      options.method = "POST";
      options.headers = { "Content-Type": "application/json" };
      options.body = JSON.stringify(body);
    }
    let answer;
    try {
      answer = await fetch(path, options);
    } catch (error) {
      throw new DriveError("The drive cannot be reached.", 0);
    }
    let data = {};
    try {
      data = await answer.json();
    } catch (error) {
      data = {};
    }
    if (answer.status >= 300) {
      const text = data && typeof data.error === "string" ? data.error : "HTTP " + answer.status;
      throw new DriveError(text, answer.status);
    }
    return data && typeof data === "object" ? data : {};
  }

  function say(text, failure = false) {
    const status = $("status");
    status.textContent = text;
    status.classList.toggle("error", failure);
  }

  // Runs a user's action; a session that has ended leads back to the sign-in form.
  async function act(action) {
    try {
      await action();
    } catch (error) {
      if (error instanceof DriveError && error.status === 401) {
        showSignIn("Your session has ended. Sign in again.");
      } else {
        say(error.message, true);
      }
    }
  }

  function showSignIn(text = "") {
    files = [];
    if (upload) upload.cancel();
    showOutcome({ stored: [], failed: [] });
    $("files").hidden = true;
    $("sign-out").hidden = true;
    $("sign-out-everywhere").hidden = true;
    $("groups").replaceChildren();
    $("sign-in").hidden = false;
    $("sign-in-error").textContent = text;
    say("");
    $("password").focus();
  }

  async function showFiles() {
    $("sign-in").hidden = true;
    $("sign-out").hidden = false;
    $("sign-out-everywhere").hidden = false;
    $("files").hidden = false;
    say("Loading…");
    await loadFiles();
    say(files.length === 1 ? "1 file" : files.length + " files");
  }

  async function loadFiles() {
    const loaded = [];
    let after = "";
    for (let page = 0; page < PAGES_MAX; page++) {
      const query = new URLSearchParams({ limit: String(PAGE) });
      if (after) query.set("after", after);
      const data = await request("api/files?" + query);
      if (Array.isArray(data.files)) loaded.push(...data.files);
      if (typeof data.next !== "string" || !data.next) break;
      after = data.next;
    }
    files = loaded;
    render();
  }

  function folderOf(key) {
    const slash = key.lastIndexOf("/");
    return slash < 0 ? "" : key.slice(0, slash);
  }

  function nameOf(key) {
    return key.slice(key.lastIndexOf("/") + 1);
  }

  function sizeText(bytes) {
    const units = ["bytes", "KB", "MB", "GB", "TB"];
    let value = bytes;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit++;
    }
    if (unit === 0) return bytes === 1 ? "1 byte" : bytes + " bytes";
    return value.toFixed(value < 10 ? 1 : 0) + " " + units[unit];
  }

  function element(tag, properties = {}, children = []) {
    const node = document.createElement(tag);
    Object.assign(node, properties);
    node.append(...children);
    return node;
  }

  // Folders with their newest file first, and newest files first within each.
  function render() {
    const byFolder = new Map();
    const newestFirst = [...files].sort((a, b) => (a.stored < b.stored ? 1 : a.stored > b.stored ? -1 : 0));
    for (const file of newestFirst) {
      const folder = folderOf(file.key);
      if (!byFolder.has(folder)) byFolder.set(folder, []);
      byFolder.get(folder).push(file);
    }
    const groups = [];
    for (const [folder, inFolder] of byFolder) {
      const heading = element("h3", { textContent: folder || "Top level" });
      const list = element("ul", {}, inFolder.map(fileRow));
      groups.push(element("section", { className: "group" }, [heading, list]));
    }
    $("groups").replaceChildren(...groups);
    $("empty").hidden = files.length > 0;
  }

  function fileRow(file) {
    const name = nameOf(file.key);
    const row = element("li", { className: "file" });
    row.dataset.key = file.key;

    const when = new Date(file.stored);
    const meta = element("span", { className: "meta" }, [
      sizeText(file.size) + " · ",
      element("time", { dateTime: file.stored, textContent: when.toLocaleString() }),
    ]);

    const copy = element("button", { type: "button", className: "copy", textContent: "Copy link" });
    copy.setAttribute("aria-label", "Copy link to " + name);
    const open = element("a", {
      className: "button open",
      href: "api/open?" + new URLSearchParams({ key: file.key }),
      target: "_blank",
      rel: "noopener noreferrer",
      textContent: "Open",
    });
    open.setAttribute("aria-label", "Open " + name);
    const unshare = element("button", {
      type: "button",
      className: "unshare",
      textContent: "Stop sharing",
    });
    unshare.setAttribute("aria-label", "Stop sharing " + name);
    const remove = element("button", { type: "button", className: "delete", textContent: "Delete" });
    remove.setAttribute("aria-label", "Delete " + name);
    const actions = element("span", { className: "actions" }, [copy, open, unshare, remove]);

    const { box: linkBox, holder: link } = linkField(name);

    const yes = element("button", { type: "button", className: "danger", textContent: "Yes, delete" });
    const no = element("button", { type: "button", textContent: "Cancel" });
    const confirm = element("div", { className: "confirm", hidden: true }, [
      element("span", { textContent: "Delete " + name + "? Its links stop working." }),
      yes,
      no,
    ]);

    copy.addEventListener("click", () => act(() => copyLink(file, linkBox, link)));
    unshare.addEventListener("click", () => act(() => stopSharing(file, unshare, linkBox, link)));
    remove.addEventListener("click", () => {
      confirm.hidden = false;
      yes.focus();
    });
    no.addEventListener("click", () => {
      confirm.hidden = true;
      remove.focus();
    });
    yes.addEventListener("click", () => act(() => deleteFile(file, yes)));

    row.append(element("span", { className: "name", textContent: name }), meta, actions, link, confirm);
    return row;
  }

  // A read-only box that shows a link once one is made, for copying by hand.
  function linkField(name) {
    const box = element("input", { readOnly: true, type: "url" });
    box.setAttribute("aria-label", "Link to " + name);
    return { box, holder: element("div", { className: "link", hidden: true }, [box]) };
  }

  async function copyLink(file, box, holder) {
    say("Making a link…");
    const query = new URLSearchParams({ key: file.key, inline: "1", days: String(LINK_DAYS) });
    const data = await request("api/link?" + query);
    if (typeof data.url !== "string") throw new DriveError("The drive sent no link.", 0);
    box.value = data.url;
    holder.hidden = false;
    let copied = false;
    try {
      await navigator.clipboard.writeText(data.url);
      copied = true;
    } catch (error) {
      box.focus();
      box.select();
      try {
        copied = document.execCommand("copy");
      } catch (ignored) {
        copied = false;
      }
    }
    say(copied
      ? "Link copied. It works for " + LINK_DAYS + " days."
      : "Copy the link from the box. It works for " + LINK_DAYS + " days.");
  }

  // Every link made so far ends; the file stays, and "Copy link" makes a new one.
  async function stopSharing(file, button, box, holder) {
    button.disabled = true;
    try {
      await request("api/unshare", { key: file.key });
    } finally {
      button.disabled = false;
    }
    box.value = "";
    holder.hidden = true;
    say("Links to " + nameOf(file.key) + " made so far no longer work.");
  }

  async function deleteFile(file, button) {
    button.disabled = true;
    try {
      await request("api/delete", { key: file.key });
    } finally {
      button.disabled = false;
    }
    files = files.filter((other) => other.key !== file.key);
    render();
    say("Deleted " + nameOf(file.key) + ".");
    $("files-title").focus();
  }

  // "12.0 MB of 30.0 MB · 4.1 MB/s · 5 s left"; the rate and what is left once a second has
  // passed and something was sent.
  function progressText(sent, total, seconds) {
    const parts = [sizeText(sent) + " of " + sizeText(total)];
    if (seconds >= 1 && sent > 0) {
      const rate = sent / seconds;
      parts.push(sizeText(Math.round(rate)) + "/s");
      const left = Math.ceil((total - sent) / rate);
      parts.push(left < 60 ? left + " s left" : Math.ceil(left / 60) + " min left");
    }
    return parts.join(" · ");
  }

  function showProgress(sent, total, started) {
    const bar = $("upload-progress");
    bar.max = Math.max(total, 1);
    bar.value = sent;
    const seconds = (performance.now() - started) / 1000;
    $("upload-text").textContent = progressText(sent, total, seconds);
  }

  // What a finished upload stored, each with its own "Copy link", and what failed, each named
  // with its reason.
  function showOutcome(outcome) {
    const stored = outcome.stored.map((entry) => {
      const name = nameOf(entry.key);
      const copy = element("button", {
        type: "button",
        className: "copy",
        textContent: "Copy link",
      });
      copy.setAttribute("aria-label", "Copy link to " + name);
      const { box, holder } = linkField(name);
      copy.addEventListener("click", () => act(() => copyLink({ key: entry.key }, box, holder)));
      const row = element("li", { className: "new-file" }, [
        element("span", { className: "name", textContent: entry.key }),
        copy,
        holder,
      ]);
      row.dataset.key = entry.key;
      return row;
    });
    const failed = outcome.failed.map((entry) =>
      element("li", { textContent: entry.relPath + ": " + entry.reason }));
    $("upload-stored").replaceChildren(...stored);
    $("upload-done").hidden = stored.length === 0;
    $("upload-failed").replaceChildren(...failed);
    $("upload-failed").hidden = failed.length === 0;
  }

  function outcomeText(outcome, total) {
    const count = outcome.stored.length;
    const stored = count === 1 ? "1 file stored" : count + " files stored";
    if (outcome.cancelled) return "Upload cancelled; " + stored + ".";
    if (outcome.failed.length > 0) {
      return outcome.failed.length + " of " + total + " failed; " + stored + ".";
    }
    return stored + ".";
  }

  async function uploadItems(collected) {
    if (upload) {
      say("An upload is under way: wait for it to end, or cancel it.", true);
      return;
    }
    if (collected.items.length === 0) {
      say("Nothing to upload.", true);
      return;
    }
    const prefix = DROP_PREFIX + (collected.folder ? collected.folder + "/" : "");
    const started = performance.now();
    upload = new Upload(request, (sent, total) => showProgress(sent, total, started));
    $("upload-input").disabled = true;
    $("upload-button").classList.add("disabled");
    $("upload-cancel").disabled = false;
    $("upload-busy").hidden = false;
    showOutcome({ stored: [], failed: [] });
    const count = collected.items.length;
    say(count === 1 ? "Uploading 1 file…" : "Uploading " + count + " files…");
    try {
      const outcome = await upload.run(collected.items, prefix);
      showOutcome(outcome);
      await loadFiles();
      say(outcomeText(outcome, count), outcome.failed.length > 0);
    } finally {
      upload = null;
      $("upload-busy").hidden = true;
      $("upload-input").disabled = false;
      $("upload-button").classList.remove("disabled");
    }
  }

  function cancelUpload() {
    if (!upload) return;
    $("upload-cancel").disabled = true;
    say("Cancelling…");
    upload.cancel();
  }

  // Files can be dropped anywhere on the page while the list shows.
  function watchDrops() {
    let depth = 0;
    const carriesFiles = (event) =>
      !$("files").hidden && event.dataTransfer &&
      Array.from(event.dataTransfer.types).includes("Files");
    const zone = $("drop-zone");
    document.addEventListener("dragenter", (event) => {
      if (!carriesFiles(event)) return;
      depth++;
      zone.hidden = false;
    });
    document.addEventListener("dragleave", (event) => {
      if (!carriesFiles(event)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) zone.hidden = true;
    });
    document.addEventListener("dragover", (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
    });
    document.addEventListener("drop", (event) => {
      depth = 0;
      zone.hidden = true;
      if (!carriesFiles(event)) return;
      event.preventDefault();
      const entries = droppedEntries(event.dataTransfer);
      act(async () => uploadItems(await collectDropped(entries)));
    });
  }

  async function signIn(event) {
    event.preventDefault();
    const field = $("password");
    const button = $("sign-in").querySelector("button");
    $("sign-in-error").textContent = "";
    button.disabled = true;
    try {
      await request("api/login", { password: field.value });
      field.value = "";
      await act(showFiles);
    } catch (error) {
      $("sign-in-error").textContent = error.message;
      field.select();
    } finally {
      button.disabled = false;
    }
  }

  async function signOut() {
    try {
      await request("api/logout", {});
    } catch (ignored) {
      // Signed out either way: the session has ended or will end on its own.
    }
    showSignIn();
    say("Signed out.");
  }

  // Unlike signing out here, this must be seen to have worked: other devices stay signed in
  // otherwise.
  async function signOutEverywhere() {
    try {
      await request("api/logout-everywhere", {});
    } catch (error) {
      say(error.message, true);
      return;
    }
    showSignIn();
    say("Signed out everywhere.");
  }

  async function start() {
    $("sign-in").addEventListener("submit", signIn);
    $("sign-out").addEventListener("click", signOut);
    $("sign-out-everywhere").addEventListener("click", signOutEverywhere);
    $("files-title").tabIndex = -1;
    $("upload-input").addEventListener("change", () => {
      const input = $("upload-input");
      const collected = collectPicked(input.files);
      // Emptied so that picking the same files again is a change too.
      input.value = "";
      act(() => uploadItems(collected));
    });
    $("upload-cancel").addEventListener("click", cancelUpload);
    watchDrops();
    let authed = false;
    try {
      authed = (await request("api/me")).authed === true;
    } catch (error) {
      say(error.message, true);
    }
    if (authed) await act(showFiles);
    else showSignIn();
  }

  start();
})();
