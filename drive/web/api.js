// The drive's JSON API as the page calls it. Every call throws DriveError with the drive's own
// "error" text when the answer is a failure, and with status 0 when the drive cannot be reached.
import { LINK_DAYS } from "./rules.js";

const PAGE = 1000;
const PAGES_MAX = 50;

export class DriveError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

// A drive request: a GET, or a POST of `body` as JSON.
export async function request(path, body) {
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

// {authed}: whether this browser is signed in.
export const me = () => request("api/me");
// {address, origins}: where the drive is reached, and the origins it takes as its own.
export const site = () => request("api/site");
export const signIn = (password) => request("api/login", { password });
export const signOut = () => request("api/logout", {});
export const signOutEverywhere = () => request("api/logout-everywhere", {});
export const remove = (key) => request("api/delete", { key });
export const stopSharing = (key) => request("api/unshare", { key });

// A share link that works for LINK_DAYS days.
export async function link(key) {
  const query = new URLSearchParams({ key, inline: "1", days: String(LINK_DAYS) });
  const data = await request("api/link?" + query);
  if (typeof data.url !== "string") throw new DriveError("The drive sent no link.", 0);
  return data.url;
}

// {files, openToken}: every stored file, page by page, and the token this sign-in's "Open"
// addresses carry.
export async function files() {
  const loaded = [];
  let openToken = "";
  let after = "";
  for (let page = 0; page < PAGES_MAX; page++) {
    const query = new URLSearchParams({ limit: String(PAGE) });
    if (after) query.set("after", after);
    const data = await request("api/files?" + query);
    if (Array.isArray(data.files)) loaded.push(...data.files);
    if (typeof data.openToken === "string") openToken = data.openToken;
    if (typeof data.next !== "string" || !data.next) break;
    after = data.next;
  }
  return { files: loaded, openToken };
}

// Where "Open" takes a file: the drive sends a signed-in browser on to a short link. The token
// shows the request comes from the drive's own page, as no other page can read it.
export const openAddress = (key, openToken) =>
  "api/open?" + new URLSearchParams({ key, t: openToken });
