// The page's parts built from data: the file list, its rows and the files just uploaded. Every
// name the drive sends is put in as text, never as markup. What a control does is the caller's:
// rows take their actions as functions.
import { folderOf, nameOf, sizeText } from "./rules.js";

export const $ = (id) => document.getElementById(id);

export function element(tag, properties = {}, children = []) {
  const node = document.createElement(tag);
  Object.assign(node, properties);
  node.append(...children);
  return node;
}

function button(className, text, label) {
  const node = element("button", { type: "button", className, textContent: text });
  if (label) node.setAttribute("aria-label", label);
  return node;
}

// A row's own line for the outcome of what was done to its file, read out by screen readers.
function noteLine() {
  const note = element("p", { className: "note" });
  note.setAttribute("role", "status");
  return note;
}

export function noteAt(row, text, failure = false) {
  const note = row.querySelector(".note");
  note.textContent = text;
  note.classList.toggle("error", failure);
}

// A read-only box that shows a link once one is made, for copying by hand.
function linkField(name) {
  const box = element("input", { readOnly: true, type: "url" });
  box.setAttribute("aria-label", "Link to " + name);
  return element("div", { className: "link", hidden: true }, [box]);
}

export function showLink(row, url) {
  const holder = row.querySelector(".link");
  holder.querySelector("input").value = url;
  holder.hidden = !url;
  return holder.querySelector("input");
}

// Whether the row's file is shared: said in its details, and "Stop sharing" offered only then.
// Where the drive does not know (`shared` undefined), nothing is said and it is always offered.
export function showSharing(row, shared) {
  row.querySelector(".sharing").textContent =
    shared === undefined ? "" : shared ? "Shared" : "Not shared";
  row.querySelector(".unshare").hidden = shared === false;
  if (shared === false) showLink(row, "");
}

// `actions`: {copy, stopSharing, remove}, each called with the file and its row, and
// {openAddress}, called with the file.
export function fileRow(file, actions) {
  const name = nameOf(file.key);
  const row = element("li", { className: "file" });
  row.dataset.key = file.key;

  const meta = element("span", { className: "meta" }, [
    sizeText(file.size) + " · ",
    element("time", { dateTime: file.stored, textContent: new Date(file.stored).toLocaleString() }),
    element("span", { className: "sharing" }),
  ]);

  const copy = button("copy", "Copy link", "Copy link to " + name);
  const open = element("a", {
    className: "button open",
    href: actions.openAddress(file),
    target: "_blank",
    rel: "noopener noreferrer",
    textContent: "Open",
  });
  open.setAttribute("aria-label", "Open " + name);
  // Actions used less often wait behind "More", so that a phone's row keeps one line of them.
  const more = button("more", "More", "More for " + name);
  const unshare = button("unshare", "Stop sharing", "Stop sharing " + name);
  const remove = button("delete", "Delete", "Delete " + name);
  const menu = element("div", { className: "more-menu", hidden: true }, [unshare, remove]);
  more.setAttribute("aria-expanded", "false");
  const setMenu = (open) => {
    menu.hidden = !open;
    more.setAttribute("aria-expanded", String(open));
  };

  const yes = button("danger", "Yes, delete");
  const no = button("", "Cancel");
  const confirm = element("div", { className: "confirm", hidden: true }, [
    element("span", { textContent: "Delete " + name + "? Its links stop working." }),
    yes,
    no,
  ]);

  copy.addEventListener("click", () => actions.copy(file, row));
  more.addEventListener("click", () => setMenu(menu.hidden));
  menu.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    setMenu(false);
    more.focus();
  });
  unshare.addEventListener("click", () => {
    setMenu(false);
    more.focus();
    actions.stopSharing(file, row);
  });
  remove.addEventListener("click", () => {
    setMenu(false);
    confirm.hidden = false;
    yes.focus();
  });
  no.addEventListener("click", () => {
    confirm.hidden = true;
    more.focus();
  });
  yes.addEventListener("click", () => actions.remove(file, row, yes));

  const actionLine = element("span", { className: "actions" }, [copy, open, more]);
  row.append(element("span", { className: "name", textContent: name }), meta, actionLine, menu,
             linkField(name), confirm, noteLine());
  showSharing(row, typeof file.shared === "boolean" ? file.shared : undefined);
  return row;
}

// Folders with their newest file first, and newest files first within each.
export function fileGroups(files, actions) {
  const byFolder = new Map();
  const newestFirst = [...files].sort((a, b) => (a.stored < b.stored ? 1 : a.stored > b.stored ? -1 : 0));
  for (const file of newestFirst) {
    const folder = folderOf(file.key);
    if (!byFolder.has(folder)) byFolder.set(folder, []);
    byFolder.get(folder).push(file);
  }
  return Array.from(byFolder, ([folder, inFolder]) =>
    element("section", { className: "group" }, [
      element("h3", { textContent: folder || "Top level" }),
      element("ul", {}, inFolder.map((file) => fileRow(file, actions))),
    ]));
}

// A file just uploaded, named as in the list, with its own "Copy link".
export function storedRow(key, copy) {
  const name = nameOf(key);
  const copyButton = button("copy", "Copy link", "Copy link to " + name);
  const row = element("li", { className: "new-file" }, [
    element("span", { className: "name", textContent: name }),
    copyButton,
    linkField(name),
    noteLine(),
  ]);
  row.dataset.key = key;
  copyButton.addEventListener("click", () => copy(key, row));
  return row;
}

// The list's row of a key, if it shows one.
export function rowOf(key) {
  return Array.from(document.querySelectorAll("li.file")).find((row) => row.dataset.key === key);
}
