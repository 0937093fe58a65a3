// What a pick or a drop uploads: one item per file, each with its path relative to the drop, and
// the folder the whole drop goes under, if any. Hidden names are left out: a picked or dropped
// file of that name, named in `skipped` with the reason, and inside a dropped folder every such
// file and folder, silently.
import { HIDDEN_REASON, folderName, isHidden } from "./rules.js";

// Files picked in the file input.
export function collectPicked(fileList, now = new Date()) {
  const picked = Array.from(fileList);
  const items = picked
    .filter((file) => !isHidden(file.name))
    .map((file) => ({ file, relPath: file.name }));
  const skipped = picked
    .filter((file) => isHidden(file.name))
    .map((file) => ({ name: file.name, reason: HIDDEN_REASON }));
  return { items, skipped, folder: folderName(items.length, picked.length, false, now) };
}

// A file the browser gives without a file-system entry, in an entry's shape.
const plainEntry = (file) => ({
  isFile: true,
  isDirectory: false,
  name: file.name,
  file: (resolve) => resolve(file),
});

// The entries of a drop. They must be taken from the event before it returns, so this is not
// asynchronous; walking them is.
export function droppedEntries(dataTransfer) {
  const entries = [];
  for (const item of Array.from(dataTransfer.items || [])) {
    if (item.kind !== "file") continue;
    const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    const file = entry ? null : item.getAsFile();
    if (entry) entries.push(entry);
    else if (file) entries.push(plainEntry(file));
  }
  return entries;
}

const fileOf = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));

// Every entry of a folder: a reader gives them in batches until it gives an empty one.
async function childrenOf(folder) {
  const reader = folder.createReader();
  const children = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) return children;
    children.push(...batch);
  }
}

// Walks the dropped entries, folders with a list of their own rather than by recursion, so a deep
// tree cannot exhaust the stack. An entry that cannot be read is passed over.
export async function collectDropped(entries, now = new Date()) {
  const items = [];
  const skipped = [];
  for (const entry of entries) {
    if (entry.isFile) {
      if (isHidden(entry.name)) {
        skipped.push({ name: entry.name, reason: HIDDEN_REASON });
        continue;
      }
      try {
        items.push({ file: await fileOf(entry), relPath: entry.name });
      } catch (ignored) {
        // Gone since the drop, or unreadable: left out like the desktop program does.
      }
      continue;
    }
    const pending = [{ entry, path: entry.name }];
    while (pending.length > 0) {
      const { entry: folder, path } = pending.pop();
      let children = [];
      try {
        children = await childrenOf(folder);
      } catch (ignored) {
        continue;
      }
      for (const child of children) {
        if (isHidden(child.name)) continue;
        const childPath = path + "/" + child.name;
        if (child.isDirectory) {
          pending.push({ entry: child, path: childPath });
          continue;
        }
        try {
          items.push({ file: await fileOf(child), relPath: childPath });
        } catch (ignored) {
          // As above.
        }
      }
    }
  }
  const singleFolder = entries.length === 1 && entries[0].isDirectory;
  return { items, skipped, folder: folderName(items.length, entries.length, singleFolder, now) };
}
