#!/usr/bin/python3
"""The program on a StatusNotifierItem panel, over a D-Bus session bus of its own.

The test plays the panel's StatusNotifierWatcher, a notification server and the drive (a small
HTTP server whose object store can be told to hold uploads). It checks that the program
registers an item whose menu is exported over com.canonical.dbusmenu with the menu's entries,
that "Open at Login" chosen there writes the autostart entry with the drive's address, that
"Quit Nubela Vezo" chosen during a held upload ends the process within seconds, that a start
right after uploads, and that the upload ends with a notification.

It also checks that a left click (Activate) opens the menu as a popup of the program's own,
and that links added by `vezo` while the tray runs stay in the list the tray keeps.

Usage: sni_test.py PROGRAM VEZO OUTPUT_DIR
OUTPUT_DIR receives menu.txt (the exported menu), notification.txt and popup.png.
"""
import http.server
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PROGRAM, VEZO, OUT = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
HERE = pathlib.Path(__file__).resolve().parent
WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
MENU = "com.canonical.dbusmenu"


def fail(message):
    print("sni: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(check, seconds, what):
    """Runs the bus's main loop until check() holds; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while not check():
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        if not context.iteration(False):
            time.sleep(0.02)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # The argument is the item's bus name, or its object path on the caller's connection.
        self.items.append(sender if service.startswith("/") else service)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    # Qt reads IsStatusNotifierHostRegistered through an interface built from this description.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, out_signature="s")
    def Introspect(self):
        return """<node><interface name="%s">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
</interface></node>""" % WATCHER

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0),
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s")}


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.shown = []

    @dbus.service.method(NOTIFICATIONS, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NOTIFICATIONS, out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "vezo", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, expire):
        self.shown.append({"app": str(app), "icon": str(icon), "summary": str(summary),
                           "body": str(body), "actions": [str(a) for a in actions],
                           "urgency": int(hints.get("urgency", -1)), "expire": int(expire)})
        return dbus.UInt32(len(self.shown))

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, id):
        pass


class Drive(http.server.ThreadingHTTPServer):
    """What an upload of small files asks of the drive; PUTs wait while `hold` is set."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), DriveHandler)
        self.base = "http://127.0.0.1:%d/" % self.server_address[1]
        self.hold = threading.Event()
        self.released = threading.Event()
        self.puts = []
        self.stored = {}


class DriveHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/api/me":
            return self.answer(200, {"authed": True})
        if url.path == "/api/link" and query.get("key") in self.server.stored:
            return self.answer(200, {"url": self.server.base + "links/" + query["key"]})
        self.answer(404, {"error": "No such file"})

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])) or b"{}")
        if self.path == "/api/upload-urls":
            files = [{"url": self.server.base + "put/" + body["prefix"] + f["name"],
                      "contentType": f["contentType"], "key": body["prefix"] + f["name"]}
                     for f in body["files"]]
            return self.answer(200, {"files": files})
        self.answer(404, {"error": "Not found"})

    def do_PUT(self):
        key = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path[len("/put/"):])
        self.server.puts.append(key)
        if self.server.hold.is_set():
            self.server.released.wait(60)
            return
        self.rfile.read(int(self.headers["Content-Length"]))
        self.server.stored[key] = True
        self.send_response(200)
        self.send_header("ETag", '"e"')
        self.send_header("Content-Length", "0")
        self.end_headers()


def menu_layout(bus, service, path):
    menu = dbus.Interface(bus.get_object(service, path), MENU)
    menu.AboutToShow(0)
    _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    entries = []
    for child in children:
        ident, props, _ = child
        if props.get("type") == "separator":
            entries.append((int(ident), "---", {}))
        else:
            entries.append((int(ident), str(props.get("label", "")), dict(props)))
    return menu, entries


def describe(entries):
    lines = []
    for _, label, props in entries:
        flags = []
        if props.get("enabled") is not None and not props["enabled"]:
            flags.append("disabled")
        if props.get("toggle-type"):
            flags.append("%s=%d" % (props["toggle-type"], props.get("toggle-state", 0)))
        lines.append(label + ("  [" + ", ".join(flags) + "]" if flags else ""))
    return "\n".join(lines) + "\n"


def shown_windows(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "nubela-vezo"],
                           env=env, capture_output=True, text=True)
    return found.stdout.split()


def click(menu, entries, label):
    ident = next(i for i, text, _ in entries if text == label)
    menu.Event(ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp())
    processes = []

    def start(args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        processes.append(process)
        return process

    try:
        read, write = os.pipe()
        start(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
              pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        # Xvfb writes the number and a line feed once it listens; the pipe stays open after.
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(read, 64)
            if not chunk:
                break
            display += chunk
        display = display.decode().strip()
        # The read end stays open: Xvfb ends when a write to it fails.
        if not display:
            fail("Xvfb did not start")
        daemon = start(["dbus-daemon", "--session", "--nofork", "--print-address"],
                       stdout=subprocess.PIPE, text=True)
        address = daemon.stdout.readline().strip()

        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        watcher = Watcher(bus)
        notifications = Notifications(bus)
        names = [dbus.service.BusName(WATCHER, bus), dbus.service.BusName(NOTIFICATIONS, bus)]

        drive = Drive()
        threading.Thread(target=drive.serve_forever, daemon=True).start()

        (work / "runtime").mkdir(mode=0o700)
        home = work / "home"
        env = dict(os.environ, DISPLAY=":" + display, DBUS_SESSION_BUS_ADDRESS=address,
                   HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_DATA_HOME=str(home / ".local"), XDG_RUNTIME_DIR=str(work / "runtime"),
                   QT_QPA_PLATFORM="xcb", DRIVE_URL=drive.base)
        env.pop("XDG_CURRENT_DESKTOP", None)
        supp = "suppressions=%s" % (HERE / "lsan.supp")
        env["LSAN_OPTIONS"] = supp + (":" + env["LSAN_OPTIONS"] if env.get("LSAN_OPTIONS") else "")
        upload = work / "a.txt"
        upload.write_text("hello\n")
        log = open(work / "program.log", "w")

        def program(*args):
            return start([PROGRAM, *args], env=env, stdout=log, stderr=subprocess.STDOUT)

        def registered_item():
            count = len(watcher.items)
            wait_for(lambda: len(watcher.items) > count, 30, "the item's registration")
            service = watcher.items[-1]
            item = bus.get_object(service, "/StatusNotifierItem")
            props = item.GetAll("org.kde.StatusNotifierItem", dbus_interface=dbus.PROPERTIES_IFACE)
            return service, props

        # The item, its names and its menu.
        first = program()
        service, props = registered_item()
        if str(props["Menu"]) == "/NO_DBUSMENU":
            fail("the item exports no menu")
        tooltip = props["ToolTip"]
        if "Nubela Vezo" not in str(props["Title"]) + str(tooltip[2]):
            fail("neither title nor tooltip names the program: %r %r" % (props["Title"], tooltip))
        menu, entries = menu_layout(bus, service, props["Menu"])
        labels = [label for _, label, _ in entries]
        expected = ["Upload Files…", "Upload Folder…", "Or drop files on the drop pad",
                    "Show Drop Pad", "---", "No uploads yet", "---", "Open Drive",
                    "Open at Login", "Sign Out", "Quit Nubela Vezo"]
        if labels != expected:
            fail("the exported menu is %r" % labels)
        dump = "Item %s: Title=%r ToolTip=%r Menu=%s\n\n" % (
            service, str(props["Title"]), str(tooltip[2]), props["Menu"]) + describe(entries)

        # A left click on the panel's icon opens the program's own popup of the menu.
        if shown_windows(env):
            fail("a window shows although the panel holds the icon")
        dbus.Interface(bus.get_object(service, "/StatusNotifierItem"),
                       "org.kde.StatusNotifierItem").Activate(10, 10)
        wait_for(lambda: shown_windows(env), 20, "the menu after Activate")
        time.sleep(0.3)  # let the popup draw itself before the picture
        subprocess.run(["import", "-window", "root", str(OUT / "popup.png")], env=env, check=True)
        # A click beside a popup closes it.
        subprocess.run(["xdotool", "mousemove", "400", "590", "click", "1"], env=env, check=True)
        wait_for(lambda: not shown_windows(env), 20, "the menu to close")

        # "Open at Login" through the exported menu writes the entry, with the drive's address.
        menu, entries = menu_layout(bus, service, props["Menu"])
        click(menu, entries, "Open at Login")
        entry = home / ".config" / "autostart" / "nubela-vezo.desktop"
        wait_for(entry.exists, 20, "the autostart entry")
        if "Exec=env DRIVE_URL=%s " % drive.base not in entry.read_text():
            fail("the autostart entry lacks the drive: " + entry.read_text())
        menu, entries = menu_layout(bus, service, props["Menu"])
        login = next(p for _, label, p in entries if label == "Open at Login")
        if login.get("toggle-state") != 1:
            fail("Open at Login is not checked after choosing it")

        # A held upload, then "Quit Nubela Vezo": the process ends within seconds.
        drive.hold.set()
        program(str(upload)).wait(20)
        wait_for(lambda: drive.puts, 30, "the upload's transfer")
        menu, entries = menu_layout(bus, service, props["Menu"])
        if "Uploading…" not in [label for _, label, _ in entries]:
            fail("the menu does not show the running upload")
        click(menu, entries, "Quit Nubela Vezo")
        quit_at = time.monotonic()
        wait_for(lambda: first.poll() is not None, 10, "the program to end after Quit")
        print("sni: ended %.2f s after Quit during an upload" % (time.monotonic() - quit_at))

        # A start right after uploads, and the upload ends with a notification. Before it,
        # vezo adds a link of its own to the shared list.
        drive.hold.clear()
        drive.released.set()
        other = work / "b.txt"
        other.write_text("from the command line\n")
        if subprocess.run([VEZO, "upload", str(other)], env=env, stdout=log,
                          stderr=subprocess.STDOUT, timeout=60).returncode != 0:
            fail("vezo upload failed")
        second = program(str(upload))
        service, props = registered_item()
        wait_for(lambda: any(n["summary"].startswith("✓") for n in notifications.shown), 60,
                 "the notification of the upload")
        notice = next(n for n in notifications.shown if n["summary"].startswith("✓"))
        if notice["body"] != "1 link on the clipboard" or "Copy links" not in notice["actions"]:
            fail("the notification is %r" % notice)
        menu, entries = menu_layout(bus, service, props["Menu"])
        shown = [label for _, label, _ in entries]
        if shown[shown.index("Recent — click to copy the link") + 1:][:2] != ["a.txt", "b.txt"]:
            fail("the menu does not hold both links, the tray's first: %r" % shown)
        dump += "\nAfter the upload:\n" + describe(entries)
        click(menu, entries, "Quit Nubela Vezo")
        wait_for(lambda: second.poll() is not None, 10, "the second program to end")
        if second.returncode != 0:
            fail("the program exited with %d" % second.returncode)

        (OUT / "menu.txt").write_text(dump)
        (OUT / "notification.txt").write_text(json.dumps(notifications.shown, indent=2,
                                                         ensure_ascii=False) + "\n")
        del names
        print("sni: ok")
    except SystemExit:
        log_file = work / "program.log"
        if log_file.exists():
            sys.stderr.write(log_file.read_text())
        raise
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
        for process in processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
