"""What the desktop tests share: a StatusNotifierWatcher and a notification server on a session
bus of the test's own, a drive whose object store can be told to hold uploads, and the
exported menu read and clicked over D-Bus, as a panel does it."""
import http.server
import json
import subprocess
import sys
import threading
import time
import urllib.parse

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
MENU = "com.canonical.dbusmenu"
PREFIX = "test"


def fail(message):
    print(PREFIX + ": " + message, file=sys.stderr)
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

    def answer(self, status, body, cookie=None):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        if cookie is not None:
            self.send_header("Set-Cookie", cookie)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/api/me":
            # Signed in from the first question on: the session's cookie comes with the answer,
            # as a sign-in would have left it.
            return self.answer(200, {"authed": True}, "vezo_session=kept; Path=/; HttpOnly")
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
        if self.path == "/api/logout":
            return self.answer(200, {}, "vezo_session=; Path=/; Max-Age=0")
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




def click(menu, entries, label):
    ident = next(i for i, text, _ in entries if text == label)
    menu.Event(ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))


def start_bus(start):
    """A session bus of its own, with the panel's watcher and a notification server on it.
    `start` runs a process and keeps it for the caller to end."""
    daemon = start(["dbus-daemon", "--session", "--nofork", "--print-address"],
                   stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    watcher = Watcher(bus)
    notifications = Notifications(bus)
    names = [dbus.service.BusName(WATCHER, bus), dbus.service.BusName(NOTIFICATIONS, bus)]
    return address, bus, watcher, notifications, names


def registered_item(bus, watcher, count):
    """Waits for an item registered after the first `count`; its bus name and properties."""
    wait_for(lambda: len(watcher.items) > count, 30, "the item's registration")
    service = watcher.items[-1]
    item = bus.get_object(service, "/StatusNotifierItem")
    props = item.GetAll("org.kde.StatusNotifierItem", dbus_interface=dbus.PROPERTIES_IFACE)
    return service, props


def start_drive():
    drive = Drive()
    threading.Thread(target=drive.serve_forever, daemon=True).start()
    return drive


def stop(processes):
    """Ends the processes the test started, the last started first."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
    for process in processes:
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
