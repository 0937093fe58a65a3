// The page's rules as pure functions and constants: sizes, part plans, signing times, folder
// names and the texts built from them. The desktop and command-line programs follow the same
// rules; the browser test checks each of these against theirs.

const MiB = 1024 * 1024;

export const DROP_PREFIX = "Vezo/";
export const LINK_DAYS = 7;
export const PARALLEL = 4;
export const MULTIPART_MIN = 24 * MiB;
export const PART_MIN = 8 * MiB;
export const PARTS_MAX = 1000;
export const PART_PARALLEL = 6;
export const PART_RETRIES = 3;
// A file waiting to be sent is signed again this long before its address expires, or halfway
// through a shorter life: the drive still holds its key for the upload then.
export const RESIGN_BEFORE_S = 600;

// The smallest whole number of MiB, and at least PART_MIN, that keeps a file at PARTS_MAX parts.
export function partPlan(size) {
  const bytes = Math.max(size, 0);
  const partSize = Math.max(PART_MIN, Math.ceil(bytes / PARTS_MAX / MiB) * MiB);
  return { partSize, count: Math.max(1, Math.ceil(bytes / partSize)) };
}

// When an address signed at `signedAt` (ms) that works `lifetime` seconds (none: for ever) is to
// be signed again.
export function resignAt(signedAt, lifetime) {
  if (typeof lifetime !== "number") return Infinity;
  const life = Math.max(lifetime, 0);
  return signedAt + (life - Math.min(RESIGN_BEFORE_S, life / 2)) * 1000;
}

// A drop of several things that yields two or more files is kept together under a folder named
// by the local time, "2027-01-15 08.05".
export function folderName(itemCount, droppedCount, singleFolder, now) {
  if (droppedCount === 1 && singleFolder) return "";
  if (itemCount < 2) return "";
  const two = (value) => String(value).padStart(2, "0");
  return (
    now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate()) + " " +
    two(now.getHours()) + "." + two(now.getMinutes())
  );
}

// Names beginning with "." are hidden, and left out of an upload.
export const isHidden = (name) => name.startsWith(".");
export const HIDDEN_REASON = 'hidden (its name begins with ".")';

// "512 B", "1.0 KiB", "12.5 MiB", "3.2 GiB": binary units, one decimal above bytes, a half
// rounded to the even tenth.
export function sizeText(bytes) {
  if (bytes < 1024) return bytes + " B";
  const units = ["KiB", "MiB", "GiB", "TiB", "PiB", "EiB"];
  let value = bytes / 1024;
  let unit = 0;
  // Promoted before rounding would show "1024.0".
  while (value >= 1023.95 && unit + 1 < units.length) {
    value /= 1024;
    unit++;
  }
  let tenths = Math.round(value * 10);
  if (Number.isInteger(value * 20) && !Number.isInteger(value * 10) && tenths % 2 === 1) {
    tenths -= 1;
  }
  return (tenths / 10).toFixed(1) + " " + units[unit];
}

// "12.0 MiB of 30.0 MiB · 4.1 MiB/s · 5 s left"; the rate and what is left once a second has
// passed and something was sent.
export function progressText(sent, total, seconds) {
  const parts = [sizeText(sent) + " of " + sizeText(total)];
  if (seconds >= 1 && sent > 0) {
    const rate = sent / seconds;
    parts.push(sizeText(Math.round(rate)) + "/s");
    const left = Math.ceil((total - sent) / rate);
    parts.push(left < 60 ? left + " s left" : Math.ceil(left / 60) + " min left");
  }
  return parts.join(" · ");
}

// The status after an upload of `total` files.
export function outcomeText(outcome, total) {
  const count = outcome.stored.length;
  const stored = count === 1 ? "1 file stored" : count + " files stored";
  if (outcome.cancelled) return "Upload cancelled; " + stored + ".";
  if (outcome.failed.length > 0) {
    return outcome.failed.length + " of " + total + " failed; " + stored + ".";
  }
  return stored + ".";
}

// A text type declared with its character set when the file's bytes are UTF-8 (a byte order
// mark included), so that a link shows it right; any other type, or text in another encoding,
// as it is.
export function declaredType(type, isUtf8) {
  if (!isUtf8 || !type.startsWith("text/") || type.includes(";")) return type;
  return type + "; charset=utf-8";
}

// An address the drive signed under its public address (which ends in "/"), as the page opened at
// `pageOrigin`, another of the drive's own origins, reaches it: the browser sends a page's
// requests to its own origin only.
export function atPageOrigin(url, publicAddress, pageOrigin) {
  if (!publicAddress || pageOrigin + "/" === publicAddress || !url.startsWith(publicAddress)) {
    return url;
  }
  return pageOrigin + "/" + url.slice(publicAddress.length);
}

export function folderOf(key) {
  const slash = key.lastIndexOf("/");
  return slash < 0 ? "" : key.slice(0, slash);
}

export function nameOf(key) {
  return key.slice(key.lastIndexOf("/") + 1);
}
