// The drive's page: sign in, upload, see what is stored, share it, stop sharing it, open it,
// delete it. This file holds the page's state and wires the views to the drive's API.
import * as api from "./api.js";
import { collectDropped, collectPicked, droppedEntries } from "./collect.js";
import {
  DROP_PREFIX,
  LINK_DAYS,
  atPageOrigin,
  nameOf,
  outcomeText,
  progressText,
} from "./rules.js";
import { Upload } from "./upload.js";
import {
  $,
  element,
  fileGroups,
  noteAt,
  rowOf,
  showLink,
  showSharing,
  storedRow,
} from "./views.js";

const DriveError = api.DriveError;

// Every stored file as the drive listed it, with `shared` kept up to date by the page.
let files = [];
// What this sign-in's "Open" addresses carry, from the same listing.
let openToken = "";
// The keys of the last upload's stored files that are still stored.
let justUploaded = [];
// The upload under way, or null.
let upload = null;
// Where the drive is reached (its "address"), as it said when the page started.
let publicAddress = "";

function say(text, failure = false) {
  const status = $("status");
  status.textContent = text;
  status.classList.toggle("error", failure);
}

// Runs a user's action; a session that has ended leads back to the sign-in form, and any other
// failure is told by `tell` (by default the status line).
async function act(action, tell = (text) => say(text, true)) {
  try {
    await action();
  } catch (error) {
    if (error instanceof DriveError && error.status === 401) {
      showSignIn("Your session has ended. Sign in again.");
    } else {
      tell(error.message);
    }
  }
}

function showSignIn(text = "") {
  files = [];
  openToken = "";
  justUploaded = [];
  if (upload) upload.cancel();
  showOutcome({ stored: [], failed: [] }, []);
  $("files").hidden = true;
  $("sign-out").hidden = true;
  $("everywhere").hidden = true;
  $("everywhere-confirm").hidden = true;
  $("groups").replaceChildren();
  $("sign-in").hidden = false;
  $("sign-in-error").textContent = text;
  say("");
  $("password").focus();
}

async function showFiles() {
  $("sign-in").hidden = true;
  $("sign-out").hidden = false;
  $("everywhere").hidden = false;
  $("files").hidden = false;
  say("Loading…");
  await loadFiles();
  say(files.length === 1 ? "1 file" : files.length + " files");
}

async function loadFiles() {
  ({ files, openToken } = await api.files());
  render();
}

const rowActions = {
  openAddress: (file) => api.openAddress(file.key, openToken),
  copy: (file, row) => act(() => copyLink(file.key, row), (text) => noteAt(row, text, true)),
  stopSharing: (file, row) => act(() => stopSharing(file, row), (text) => noteAt(row, text, true)),
  remove: (file, row, button) => act(() => deleteFile(file, row, button),
                                     (text) => noteAt(row, text, true)),
};

function render() {
  $("groups").replaceChildren(...fileGroups(files, rowActions));
  $("empty").hidden = files.length > 0;
  const stored = new Set(files.map((file) => file.key));
  justUploaded = justUploaded.filter((key) => stored.has(key));
  $("upload-stored").replaceChildren(...justUploaded.map((key) =>
    storedRow(key, (copied, row) => act(() => copyLink(copied, row),
                                        (text) => noteAt(row, text, true)))));
  $("upload-done").hidden = justUploaded.length === 0;
}

// Where the drive keeps whether a file is shared, the row shows the change at once.
function markShared(key, shared) {
  const file = files.find((other) => other.key === key);
  if (!file || typeof file.shared !== "boolean") return;
  file.shared = shared;
  const row = rowOf(key);
  if (row) showSharing(row, shared);
}

// Makes a link, shows it at the row and puts it on the clipboard; says at the row which of the
// two worked.
async function copyLink(key, row) {
  noteAt(row, "Making a link…");
  const url = await api.link(key);
  markShared(key, true);
  const box = showLink(row, url);
  let copied = false;
  try {
    await navigator.clipboard.writeText(url);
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
  noteAt(row, copied
    ? "Link copied. It works for " + LINK_DAYS + " days."
    : "Copy the link from the box. It works for " + LINK_DAYS + " days.");
}

// Every link made so far ends; the file stays, and "Copy link" makes a new one.
async function stopSharing(file, row) {
  await api.stopSharing(file.key);
  markShared(file.key, false);
  showLink(row, "");
  noteAt(row, "Links to " + nameOf(file.key) + " made so far no longer work.");
}

// After the delete, the place is kept: focus goes to the next file in the list, or the one
// before when it was the last.
async function deleteFile(file, row, button) {
  const rows = Array.from(document.querySelectorAll("li.file"));
  const at = rows.indexOf(row);
  const neighbour = rows[at + 1] || rows[at - 1];
  button.disabled = true;
  try {
    await api.remove(file.key);
  } finally {
    button.disabled = false;
  }
  files = files.filter((other) => other.key !== file.key);
  render();
  say("Deleted " + nameOf(file.key) + ".");
  const next = neighbour && rowOf(neighbour.dataset.key);
  (next ? next.querySelector(".copy") : $("files-title")).focus();
}

function showProgress(sent, total, started) {
  const bar = $("upload-progress");
  bar.max = Math.max(total, 1);
  bar.value = sent;
  const seconds = (performance.now() - started) / 1000;
  $("upload-text").textContent = progressText(sent, total, seconds);
}

// What failed in an upload, each named with its reason, and what was left out, with why.
function showOutcome(outcome, skipped) {
  const failed = [
    ...skipped.map((entry) => entry.name + ": not uploaded, " + entry.reason),
    ...outcome.failed.map((entry) => entry.relPath + ": " + entry.reason),
  ].map((text) => element("li", { textContent: text }));
  $("upload-failed").replaceChildren(...failed);
  $("upload-failed").hidden = failed.length === 0;
  justUploaded = outcome.stored.map((entry) => entry.key);
  render();
}

async function uploadItems(collected) {
  if (upload) {
    say("An upload is under way: wait for it to end, or cancel it.", true);
    return;
  }
  if (collected.items.length === 0) {
    showOutcome({ stored: [], failed: [] }, collected.skipped);
    say("Nothing to upload.", true);
    return;
  }
  const prefix = DROP_PREFIX + (collected.folder ? collected.folder + "/" : "");
  const started = performance.now();
  upload = new Upload(api.request, (sent, total) => showProgress(sent, total, started),
                      (url) => atPageOrigin(url, publicAddress, window.location.origin));
  $("upload-input").disabled = true;
  $("upload-button").classList.add("disabled");
  $("upload-cancel").disabled = false;
  $("upload-busy").hidden = false;
  showOutcome({ stored: [], failed: [] }, []);
  const count = collected.items.length;
  say(count === 1 ? "Uploading 1 file…" : "Uploading " + count + " files…");
  try {
    const outcome = await upload.run(collected.items, prefix);
    ({ files, openToken } = await api.files());
    showOutcome(outcome, collected.skipped);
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
    await api.signIn(field.value);
    field.value = "";
    await act(showFiles);
  } catch (error) {
    $("sign-in-error").textContent = error.message;
    field.select();
  } finally {
    button.disabled = false;
  }
}

// "Signed out." only once the drive has said so (or said that the session had ended already);
// otherwise the page stays as it is, since the session may still be open.
async function signOut(ending, done) {
  try {
    await ending();
  } catch (error) {
    if (!(error instanceof DriveError) || error.status !== 401) {
      say(error.status === 0
        ? "The drive cannot be reached, so you may still be signed in. Try again once it is back."
        : error.message + " You may still be signed in.", true);
      return;
    }
  }
  showSignIn();
  say(done);
}

function watchSignOuts() {
  $("sign-out").addEventListener("click", () => signOut(api.signOut, "Signed out."));
  const ask = $("sign-out-everywhere");
  const confirm = $("everywhere-confirm");
  ask.addEventListener("click", () => {
    confirm.hidden = false;
    $("everywhere-yes").focus();
  });
  $("everywhere-no").addEventListener("click", () => {
    confirm.hidden = true;
    ask.focus();
  });
  $("everywhere-yes").addEventListener("click",
    () => signOut(api.signOutEverywhere, "Signed out everywhere."));
}

// A page opened at an address the drive does not take as its own cannot sign in there: it says
// where to go instead.
function elsewhere(site) {
  const origins = Array.isArray(site.origins) ? site.origins : [];
  if (origins.length === 0 || origins.includes(window.location.origin)) return false;
  const address = typeof site.address === "string" ? site.address : origins[0] + "/";
  const link = element("a", { href: address, textContent: address });
  $("elsewhere-text").replaceChildren(
    "This drive is not served at " + window.location.origin + ". Open ", link, " instead.");
  $("elsewhere").hidden = false;
  return true;
}

async function start() {
  $("sign-in").addEventListener("submit", signIn);
  watchSignOuts();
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
  let me = {};
  let site = {};
  try {
    [me, site] = await Promise.all([api.me(), api.site()]);
  } catch (error) {
    say(error.message, true);
  }
  if (elsewhere(site)) return;
  if (typeof site.address === "string") publicAddress = site.address;
  if (me.authed === true) await act(showFiles);
  else showSignIn();
}

start();
