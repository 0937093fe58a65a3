// Sends files to the drive the way the desktop program does: the small ones signed together in
// one request and each sent in one PUT, those of MULTIPART_MIN and more as multipart uploads with
// several parts in flight, each part tried up to PART_RETRIES times. At most PARALLEL files
// travel at once. The drive chooses every key: a name already taken comes back numbered,
// "name (2)".

import {
  MULTIPART_MIN,
  PARALLEL,
  PART_PARALLEL,
  PART_RETRIES,
  declaredType,
  partPlan,
  resignAt,
} from "./rules.js";
import { digestHeader, multipartEtag } from "./digest.js";

// The wait after a part's failed attempt n is n times this.
const RETRY_WAIT_MS = 800;

export class Cancelled extends Error {
  constructor() {
    super("Cancelled");
  }
}

// A body the store refused because its bytes did not match the digest sent with them: damaged
// on the way, so that sending it again may help.
export const BODY_DAMAGED =
  "The store received other bytes than were read from the file (their digest did not match)";
class Damaged extends Error {
  constructor() {
    super(BODY_DAMAGED);
  }
}

// Whether the store's answer is that refusal: {"code": "BadDigest"} from the drive's own store,
// <Code>BadDigest</Code> from S3 stores.
function refusedDigest(xhr) {
  if (xhr.status !== 400) return false;
  if (xhr.responseText.includes("<Code>BadDigest</Code>")) return true;
  try {
    return JSON.parse(xhr.responseText).code === "BadDigest";
  } catch (ignored) {
    return false;
  }
}

// Whether the file's bytes are UTF-8, read as a stream so that a large file is never held whole.
async function isUtf8(file) {
  const decoder = new TextDecoder("utf-8", { fatal: true });
  const reader = file.stream().getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        decoder.decode();
        return true;
      }
      decoder.decode(value, { stream: true });
    }
  } catch (error) {
    return false;
  } finally {
    reader.releaseLock();
  }
}

// The type the file is declared as: a text file's with its character set when it is UTF-8.
async function contentTypeOf(file) {
  const type = file.type || "application/octet-stream";
  return declaredType(type, type.startsWith("text/") && (await isUtf8(file)));
}

// The token of one upload, with which the drive hands a file signed again its key again.
function runToken() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// Why the store refused a PUT: the drive's own "error" text when it sent one.
function refusal(xhr, what) {
  try {
    const data = JSON.parse(xhr.responseText);
    if (data && typeof data.error === "string") return data.error;
  } catch (ignored) {
    // Not the drive's JSON: an object store's own answer.
  }
  return "The store refused " + what + " (" + xhr.status + ")";
}

function cancellable(signal, start) {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(new Cancelled());
    let stop = () => {};
    const onAbort = () => {
      stop();
      reject(new Cancelled());
    };
    signal.addEventListener("abort", onAbort, { once: true });
    const settle = (finish) => (value) => {
      signal.removeEventListener("abort", onAbort);
      finish(value);
    };
    stop = start(settle(resolve), settle(reject));
  });
}

const wait = (ms, signal) =>
  cancellable(signal, (resolve) => {
    const timer = setTimeout(resolve, ms);
    return () => clearTimeout(timer);
  });

// One PUT to a signed address, through XMLHttpRequest since only it reports the bytes sent, with
// the digest header ([name, value]) for the store to check, when there is one. Resolves with the
// answer's ETag header ("" without one).
function put(url, body, contentType, digest, what, signal, onSent) {
  return cancellable(signal, (resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("PUT", url);
    if (contentType) xhr.setRequestHeader("Content-Type", contentType);
    if (digest) xhr.setRequestHeader(digest[0], digest[1]);
    xhr.upload.onprogress = (event) => onSent(event.loaded);
    xhr.onload = () => {
      if (xhr.status >= 200 && xhr.status < 300) resolve(xhr.getResponseHeader("ETag") || "");
      else reject(refusedDigest(xhr) ? new Damaged() : new Error(refusal(xhr, what)));
    };
    xhr.onerror = () => reject(new Error("The store cannot be reached"));
    xhr.send(body);
    return () => xhr.abort();
  });
}

// One upload from the page. `request(path, body)` is the page's drive request; `onProgress` is
// called with the bytes stored so far and the bytes of the whole upload; `reach(url)` is the
// signed address as this page can send to it.
export class Upload {
  constructor(request, onProgress, reach = (url) => url) {
    this.request = request;
    this.onProgress = onProgress;
    this.reach = reach;
    this.controller = new AbortController();
    this.token = runToken();
    this.total = 0;
    this.finished = 0;
    this.inFlight = new Map();
  }

  // Stops every transfer; multipart uploads already started are aborted on the drive before
  // run() returns.
  cancel() {
    this.controller.abort();
  }

  // Sends the items under the prefix. Resolves with the files stored ({key, relPath}, the key as
  // the drive gave it), those that failed ({relPath, reason}) and whether it was cancelled.
  // Rejects, with nothing sent, when the drive does not sign the small files.
  async run(items, prefix) {
    const signal = this.controller.signal;
    this.total = items.reduce((sum, item) => sum + item.file.size, 0);
    this.report();
    const large = items.filter((item) => item.file.size >= MULTIPART_MIN);
    const small = items.filter((item) => item.file.size < MULTIPART_MIN);
    const entries = small.length > 0 ? await this.sign(small, prefix) : [];
    const largeTypes = [];
    for (const item of large) largeTypes.push(await contentTypeOf(item.file));
    const tasks = [
      ...large.map((item, i) => ({
        item,
        send: () => this.sendMultipart(item, prefix, largeTypes[i]),
      })),
      ...small.map((item, i) => ({ item, send: () => this.sendWhole(item, entries[i], prefix) })),
    ];
    const stored = [];
    const failed = [];
    let next = 0;
    const worker = async () => {
      while (next < tasks.length && !signal.aborted) {
        const { item, send } = tasks[next++];
        try {
          const key = await send();
          if (key) stored.push({ key, relPath: item.relPath });
        } catch (error) {
          if (error instanceof Cancelled) continue;
          failed.push({ relPath: item.relPath, reason: error.message });
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(PARALLEL, tasks.length) }, worker));
    return { stored, failed, cancelled: signal.aborted };
  }

  // The entries of the drive's answer, each with when to sign it again. `heldKey`: for one file
  // signed again, the key it was given; the others name none, so that the drive hands none of
  // them a key it holds for another file of the same name.
  async sign(items, prefix, heldKey) {
    const files = [];
    for (const item of items) {
      files.push({ name: item.relPath, contentType: await contentTypeOf(item.file), key: null });
    }
    if (typeof heldKey === "string" && files.length === 1) files[0].key = heldKey;
    const signedAt = Date.now();
    const answer = await this.request("api/upload-urls", { prefix, files, run: this.token });
    const entries = answer.files;
    if (!Array.isArray(entries) || entries.length !== items.length ||
        entries.some((entry) => !entry || typeof entry !== "object")) {
      throw new Error("The drive did not sign the upload.");
    }
    const resign = resignAt(signedAt, answer.expiresIn);
    return entries.map((entry) => ({ ...entry, resignAt: resign, digest: answer.digest }));
  }

  // Resolves with the key, or "" when the drive named none. A file that waited long for its
  // turn is signed again first.
  async sendWhole(item, signed, prefix) {
    const entry =
      Date.now() < signed.resignAt ? signed : (await this.sign([item], prefix, signed.key))[0];
    // A name the drive refuses comes back with the reason alone.
    if (typeof entry.error === "string") throw new Error(entry.error);
    if (typeof entry.url !== "string" || typeof entry.contentType !== "string") {
      throw new Error("The drive did not sign this file.");
    }
    // A body damaged on the way is sent again, as often as a part may be.
    for (let attempt = 1; ; attempt++) {
      try {
        await this.transfer(entry.url, item.file, entry.contentType, entry.digest, false);
        break;
      } catch (error) {
        if (!(error instanceof Damaged) || attempt >= PART_RETRIES) throw error;
      }
    }
    return typeof entry.key === "string" ? entry.key : "";
  }

  async sendMultipart(item, prefix, contentType) {
    const { partSize, count } = partPlan(item.file.size);
    const started = await this.request("api/multipart/start", {
      prefix,
      name: item.relPath,
      parts: count,
      contentType,
    });
    const { key, uploadId, urls, digest } = started;
    if (typeof key !== "string" || typeof uploadId !== "string" || !Array.isArray(urls) ||
        urls.length !== count) {
      throw new Error("The drive did not start the multipart upload.");
    }
    let etags;
    try {
      etags = await this.sendParts(item.file, partSize, urls, digest);
    } catch (error) {
      // Cancelled or failed alike: the drive discards the parts sent. Should it not hear of it,
      // its sweep discards them once their addresses have expired.
      await this.request("api/multipart/abort", { key, uploadId }).catch(() => {});
      throw error;
    }
    const parts = etags.map((etag, index) => ({ partNumber: index + 1, etag }));
    const completed = await this.request("api/multipart/complete", { key, uploadId, parts });
    // The object must be the parts that were sent, in their order, where the store says so in
    // the usual form of ETag; otherwise it goes again.
    const expected = multipartEtag(etags);
    const etag = typeof completed.etag === "string" ? completed.etag.replace(/^"|"$/g, "") : null;
    if (expected && etag && etag !== expected) {
      await this.request("api/delete", { key }).catch(() => {});
      throw new Error("The drive stored other bytes than were sent; the file was deleted again");
    }
    return key;
  }

  // The parts' ETags in part order. A failure stops the workers at their next part; the parts
  // in flight finish first, unless the upload is cancelled.
  async sendParts(file, partSize, urls, digest) {
    const etags = new Array(urls.length).fill("");
    let next = 0;
    let failure = null;
    const worker = async () => {
      while (failure === null && next < urls.length) {
        const index = next++;
        const part = file.slice(index * partSize, Math.min(file.size, (index + 1) * partSize));
        try {
          etags[index] = await this.sendPart(part, urls[index], digest);
        } catch (error) {
          failure = failure || error;
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(urls.length, PART_PARALLEL) }, worker));
    if (failure) throw failure;
    return etags;
  }

  async sendPart(part, url, digest) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.transfer(url, part, "", digest, true);
      } catch (error) {
        if (error instanceof Cancelled || attempt >= PART_RETRIES) throw error;
        await wait(RETRY_WAIT_MS * attempt, this.controller.signal);
      }
    }
  }

  // One PUT, counted in the progress while it travels and once it is stored. It carries the
  // digest of the bytes as they are read now, each attempt afresh. A part's answer must name it
  // by its ETag.
  async transfer(url, body, contentType, digestKind, isPart) {
    const attempt = {};
    const what = isPart ? "a part" : "it";
    try {
      const digest = await digestHeader(digestKind, body);
      const etag = await put(this.reach(url), body, contentType, digest, what, this.controller.signal, (sent) => {
        this.inFlight.set(attempt, sent);
        this.report();
      });
      if (isPart && !etag) throw new Error("The store sent no ETag");
      this.finished += body.size;
      return etag;
    } finally {
      this.inFlight.delete(attempt);
      this.report();
    }
  }

  report() {
    let sent = this.finished;
    for (const bytes of this.inFlight.values()) sent += bytes;
    this.onProgress(sent, this.total);
  }
}
