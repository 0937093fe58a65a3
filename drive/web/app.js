// The drive's page: sign in, see what is stored, share it, open it, delete it. Everything the
// drive sends is put into the page as text, never as markup.
"use strict";

(() => {
  const LINK_DAYS = 7;
  const PAGE = 1000;
  const PAGES_MAX = 50;

  const $ = (id) => document.getElementById(id);
  let files = [];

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
    say(files.length === 1 ? "1 file" : files.length + " files");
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
    const remove = element("button", { type: "button", className: "delete", textContent: "Delete" });
    remove.setAttribute("aria-label", "Delete " + name);
    const actions = element("span", { className: "actions" }, [copy, open, remove]);

    const linkBox = element("input", { readOnly: true, type: "url" });
    linkBox.setAttribute("aria-label", "Link to " + name);
    const link = element("div", { className: "link", hidden: true }, [linkBox]);

    const yes = element("button", { type: "button", className: "danger", textContent: "Yes, delete" });
    const no = element("button", { type: "button", textContent: "Cancel" });
    const confirm = element("div", { className: "confirm", hidden: true }, [
      element("span", { textContent: "Delete " + name + "? Its links stop working." }),
      yes,
      no,
    ]);

    copy.addEventListener("click", () => act(() => copyLink(file, linkBox, link)));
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
