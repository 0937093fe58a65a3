#!/usr/bin/python3
"""The tray under a real Wayland compositor, which the test starts headless, with a session bus
of its own that carries the panel's watcher and a notification server.

The clipboard first holds a text of another program. An upload handed to the running tray
(nobody clicks anything) must end with its link on the clipboard as Wayland programs read it,
and "click to copy" on the recent entry, chosen through the exported menu, must put the link
there again. Where the tray cannot make the copy (Mutter, which has no data-control, with no X
display to fall back on), its notification must not say "copied". On sway the drop pad must
open as a floating window.

Compositors: sway (wlroots; it refuses to run as root, so the test runs it as a user of its
own), mutter (GNOME; read through its remote-desktop clipboard, as its headless seat has no
keyboard for other readers), kwin (KDE; run from a copy of the binary, which drops the file
capability that a container refuses). A compositor that is not installed, or that cannot start
here, skips the test (exit status 77) and says why.

Usage: wayland_test.py COMPOSITOR PROGRAM OUTPUT_DIR
OUTPUT_DIR receives notifications.txt and the compositor's log.
"""
import glob
import json
import os
import pathlib
import pwd
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

import dbus
from gi.repository import GLib

import desktop_session
from desktop_session import click, fail, menu_layout, wait_for

COMPOSITOR, PROGRAM, OUT = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
HERE = pathlib.Path(__file__).resolve().parent
desktop_session.PREFIX = "wayland-" + COMPOSITOR
SKIP = 77
# The user sway runs as when the test runs as root.
SWAY_USER = "vezo-compositor"


def skip(message):
    print("wayland-%s: skipped: %s" % (COMPOSITOR, message))
    sys.exit(SKIP)


def wait_for_file(path, seconds, what, process):
    """The file the compositor makes once `what` is ready. A compositor that ends or hangs
    before cannot run here: the test is skipped."""
    deadline = time.monotonic() + seconds
    while not glob.glob(str(path)):
        if process.poll() is not None:
            skip("%s ended with status %d before %s" % (COMPOSITOR, process.returncode, what))
        if time.monotonic() > deadline:
            skip("%s did not get %s ready within %d s" % (COMPOSITOR, what, seconds))
        time.sleep(0.05)
    return pathlib.Path(glob.glob(str(path))[0])


class WaylandClipboard:
    """The clipboard as a Wayland program reads it, through wl-clipboard (data-control)."""

    def __init__(self, env):
        self.env = env

    def seed(self, text):
        # wl-copy goes on serving in the background until another program takes the clipboard.
        subprocess.run(["wl-copy", text], env=self.env, check=True, timeout=10)

    def read(self, mime_type=None):
        found = subprocess.run(["wl-paste", "--no-newline"] +
                               (["--type", mime_type] if mime_type else []),
                               env=self.env, capture_output=True, timeout=10)
        return found.stdout.decode() if found.returncode == 0 else None


class MutterClipboard:
    """The clipboard as Mutter holds it, through the selection calls of its remote-desktop
    sessions: the headless seat has no keyboard, which other readers need for the focus. One
    session reads; another stands for the other program whose text the clipboard holds first."""

    BUS = "org.gnome.Mutter.RemoteDesktop"
    TYPE = "text/plain;charset=utf-8"

    def __init__(self, bus):
        wait_for(lambda: bus.name_has_owner(self.BUS), 30, "Mutter's remote desktop")
        self.reader = self.session(bus)
        self.writer = self.session(bus)
        self.writer.connect_to_signal("SelectionTransfer", self.transfer)
        self.seeded = b""

    def session(self, bus):
        manager = dbus.Interface(bus.get_object(self.BUS, "/org/gnome/Mutter/RemoteDesktop"),
                                 self.BUS)
        session = dbus.Interface(bus.get_object(self.BUS, manager.CreateSession()),
                                 self.BUS + ".Session")
        session.EnableClipboard(dbus.Dictionary({}, signature="sv"))
        session.Start()
        return session

    def seed(self, text):
        self.seeded = text.encode()
        self.writer.SetSelection(dbus.Dictionary(
            {"mime-types": dbus.Array([self.TYPE], signature="s")}, signature="sv"))

    def transfer(self, mime_type, serial):
        with os.fdopen(self.writer.SelectionWrite(serial).take(), "wb") as pipe:
            pipe.write(self.seeded)
        self.writer.SelectionWriteDone(serial, True)

    def read(self):
        try:
            fd = self.reader.SelectionRead(self.TYPE).take()
        except dbus.DBusException:
            return None
        # The owner may be this test (the writer session): its main loop turns while it waits.
        os.set_blocking(fd, False)
        data = b""
        with os.fdopen(fd, "rb") as pipe:
            while True:
                try:
                    chunk = os.read(fd, 65536)
                except BlockingIOError:
                    GLib.MainContext.default().iteration(False)
                    select.select([fd], [], [], 0.05)
                    continue
                if not chunk:
                    return data.decode()
                data += chunk


def report_env(runtime, first=""):
    """A script for a compositor to start, which tells the test its X display (after running
    `first`)."""
    script = runtime / "report-env"
    script.write_text("#!/bin/sh\n%s\nprintenv DISPLAY XAUTHORITY > %s/env.part\n"
                      "mv %s/env.part %s/env\n" % (first, runtime, runtime, runtime))
    script.chmod(0o755)
    return script


def x_display(env_file):
    """DISPLAY and, when there is one, XAUTHORITY, as a compositor's child printed them."""
    lines = env_file.read_text().split()
    found = {"DISPLAY": lines[0]}
    if len(lines) > 1:
        found["XAUTHORITY"] = lines[1]
    return found


def start_sway(start, work, log):
    runtime = work / "sway"
    runtime.mkdir(mode=0o700)
    command = ["sway", "-c", str(runtime / "config")]
    if os.getuid() == 0:
        try:
            user = pwd.getpwnam(SWAY_USER)
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                            "/usr/sbin/nologin", SWAY_USER], check=True)
            user = pwd.getpwnam(SWAY_USER)
        os.chown(runtime, user.pw_uid, user.pw_gid)
        command = ["setpriv", "--reuid", str(user.pw_uid), "--regid", str(user.pw_gid),
                   "--clear-groups"] + command
        # XWayland's sockets go here; made by a user, the folder would shut out the others.
        if not os.path.isdir("/tmp/.X11-unix"):
            os.mkdir("/tmp/.X11-unix")
            os.chmod("/tmp/.X11-unix", 0o1777)
    # XWayland lets in only the user it runs as: the tray, run as the test's user, must be let
    # in too.
    report = report_env(runtime, "xhost +si:localuser:%s >/dev/null" %
                        pwd.getpwuid(os.getuid()).pw_name)
    (runtime / "config").write_text(
        "output HEADLESS-1 resolution 1280x720\nxwayland enable\nexec %s\n" % report)
    env = {"PATH": os.environ["PATH"], "HOME": str(runtime), "XDG_RUNTIME_DIR": str(runtime),
           "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
    sway = start(command, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=runtime)
    found = x_display(wait_for_file(runtime / "env", 30, "XWayland's display", sway))
    socket = next(p for p in runtime.glob("wayland-*") if not p.name.endswith(".lock"))
    ipc = wait_for_file(runtime / "sway-ipc.*.sock", 10, "sway's IPC socket", sway)
    return dict(found, WAYLAND_DISPLAY=str(socket), SWAYSOCK=str(ipc))


def start_mutter(start, work, log, bus_env):
    runtime = work / "mutter"
    runtime.mkdir(mode=0o700)
    env = dict(bus_env, XDG_RUNTIME_DIR=str(runtime), HOME=str(runtime))
    mutter = start(["mutter", "--wayland", "--headless", "--virtual-monitor", "1280x720",
                    "--wayland-display", "vezo-mutter"],
                   env=env, stdout=log, stderr=subprocess.STDOUT)
    auth = wait_for_file(runtime / ".mutter-Xwaylandauth.*", 30, "XWayland", mutter)
    numbers = []

    def display_named():
        log.flush()
        numbers[:] = re.findall(r"Using public X11 display (:\d+)",
                                (work / "compositor.log").read_text())
        return numbers
    wait_for(display_named, 30, "Mutter's X display")
    return {"WAYLAND_DISPLAY": str(runtime / "vezo-mutter"), "DISPLAY": numbers[0],
            "XAUTHORITY": str(auth)}


def start_kwin(start, work, log, bus_env):
    runtime = work / "kwin"
    runtime.mkdir(mode=0o700)
    # The installed binary carries a file capability (to raise its priority) that a container
    # refuses to grant, so exec fails; a copy has none.
    binary = runtime / "kwin_wayland"
    shutil.copy(shutil.which("kwin_wayland"), binary)
    env = dict(bus_env, XDG_RUNTIME_DIR=str(runtime), HOME=str(runtime),
               KWIN_COMPOSE="Q", QT_QPA_PLATFORM="")
    # KWin starts the program it is given once XWayland is up, with DISPLAY set.
    kwin = start([str(binary), "--virtual", "--no-lockscreen", "--xwayland", "--socket",
                  "vezo-kwin", "--width", "1280", "--height", "720", str(report_env(runtime))],
                 env=env, stdout=log, stderr=subprocess.STDOUT)
    found = x_display(wait_for_file(runtime / "env", 60, "XWayland", kwin))
    return dict(found, WAYLAND_DISPLAY=str(runtime / "vezo-kwin"))


def floating_pad(sway_env):
    """The drop pad's node in sway's tree when it floats, else None."""
    tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree", "--raw"], env=sway_env,
                                     capture_output=True, check=True, timeout=10).stdout)
    def nodes(node, floating):
        for child in node.get("nodes", []):
            yield from nodes(child, floating)
        for child in node.get("floating_nodes", []):
            yield from nodes(child, True)
        yield node, floating
    for node, floating in nodes(tree, False):
        props = node.get("window_properties") or {}
        if node.get("app_id") == "nubela-vezo" or props.get("class") == "nubela-vezo":
            return node if floating else None
    return None


def check_floating_pad(sway_env):
    wait_for(lambda: floating_pad(sway_env), 20, "the drop pad floating")
    pad = floating_pad(sway_env)
    if pad["rect"]["width"] > 400 or pad["rect"]["height"] > 200:
        fail("the drop pad is not small: %r" % pad["rect"])


# What each compositor's test runs besides the program.
NEEDED = {"sway": ["sway", "swaymsg", "wl-copy", "wl-paste", "xhost"], "mutter": ["mutter"],
          "kwin": ["kwin_wayland", "wl-copy", "wl-paste"]}


def main():
    if COMPOSITOR not in NEEDED:
        fail("unknown compositor " + COMPOSITOR)
    missing = [tool for tool in NEEDED[COMPOSITOR] if not shutil.which(tool)]
    if missing:
        skip("not installed: " + " ".join(missing))
    OUT.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp())
    os.chmod(work, 0o755)  # sway's user must reach its own folder inside
    processes = []

    def start(args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        processes.append(process)
        return process

    log = open(work / "compositor.log", "w")
    names = []
    try:
        address, bus, watcher, notifications, names = desktop_session.start_bus(start)
        bus_env = {"PATH": os.environ["PATH"], "DBUS_SESSION_BUS_ADDRESS": address}
        if COMPOSITOR == "sway":
            session = start_sway(start, work, log)
        elif COMPOSITOR == "mutter":
            session = start_mutter(start, work, log, bus_env)
        else:
            session = start_kwin(start, work, log, bus_env)
        drive = desktop_session.start_drive()

        (work / "runtime").mkdir(mode=0o700)
        home = work / "home"
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, HOME=str(home),
                   XDG_CONFIG_HOME=str(home / ".config"), XDG_DATA_HOME=str(home / ".local"),
                   XDG_RUNTIME_DIR=str(work / "runtime"), DRIVE_URL=drive.base, **session)
        for name in ("QT_QPA_PLATFORM", "XDG_CURRENT_DESKTOP", "XAUTHORITY"):
            if name not in session:
                env.pop(name, None)
        supp = "suppressions=%s" % (HERE / "lsan.supp")
        env["LSAN_OPTIONS"] = supp + (":" + env["LSAN_OPTIONS"] if env.get("LSAN_OPTIONS") else "")
        clipboard = MutterClipboard(bus) if COMPOSITOR == "mutter" else WaylandClipboard(env)
        program_log = open(work / "program.log", "w")

        # Natively on Wayland the program also loads the toolkit's Wayland plugin, which leaves
        # its objects to the end of the process and is unloaded by then, so that their stacks
        # are lost. Leaks are looked for in the runs through XWayland, which run the same
        # clipboard code (the Wayland writer included) without the plugin.
        native = dict(env, QT_QPA_PLATFORM="wayland",
                      ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        native.pop("DISPLAY")

        def program(*args, environment=env):
            return start([PROGRAM, *args], env=environment, stdout=program_log,
                         stderr=subprocess.STDOUT)

        def holds(text):
            return lambda: clipboard.read() == text

        # Another program's text is on the clipboard: a compositor that takes any selection
        # while the clipboard is empty would prove nothing.
        clipboard.seed("before")
        wait_for(holds("before"), 20, "the clipboard to hold the first text")

        upload = work / "a.txt"
        upload.write_text("hello\n")
        link = drive.base + "links/Vezo/a.txt"
        first = program()
        wait_for(lambda: watcher.items or first.poll() is not None, 30, "the tray's item")
        if first.poll() is not None:
            fail("the tray ended with status %d" % first.returncode)
        service, props = desktop_session.registered_item(bus, watcher, 0)
        if program(str(upload)).wait(30) != 0:
            fail("the hand-over to the running tray failed")
        wait_for(lambda: notifications.shown, 60, "the notification of the upload")
        notice = notifications.shown[-1]
        if notice["summary"] != "✓ Uploaded" or \
                notice["body"] != "The link is on the clipboard; it lasts 7 days.":
            fail("the notification is %r" % notice)
        wait_for(holds(link), 20, "the upload's link on the clipboard")
        if isinstance(clipboard, WaylandClipboard):
            # Under every name the tray offers it by, for Wayland and X11 readers.
            for mime_type in ("text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                              "TEXT"):
                if clipboard.read(mime_type) != link:
                    fail("the clipboard does not give the link as " + mime_type)

        # "Click to copy" on the recent entry, through the exported menu.
        clipboard.seed("between")
        wait_for(holds("between"), 20, "the clipboard to hold the second text")
        menu, entries = menu_layout(bus, service, props["Menu"])
        click(menu, entries, "a.txt")
        wait_for(holds(link), 20, "the recent link on the clipboard")

        # "Open at Login" writes the autostart entry here as anywhere.
        click(menu, entries, "Open at Login")
        wait_for((home / ".config" / "autostart" / "nubela-vezo.desktop").exists, 20,
                 "the autostart entry")

        def quit_program(process, service, props):
            menu, entries = menu_layout(bus, service, props["Menu"])
            click(menu, entries, "Quit Nubela Vezo")
            wait_for(lambda: process.poll() is not None, 20, "the program to end after Quit")
            if process.returncode != 0:
                fail("the program exited with %d" % process.returncode)

        if COMPOSITOR == "sway":
            # The drop pad floats, small, both through XWayland and natively on Wayland.
            if program("--drop-pad").wait(30) != 0:
                fail("the hand-over of the drop pad failed")
            check_floating_pad(env)
            quit_program(first, service, props)
            first = program("--drop-pad", environment=native)
            service, props = desktop_session.registered_item(bus, watcher, 1)
            check_floating_pad(env)
        quit_program(first, service, props)

        if COMPOSITOR == "mutter":
            # No data-control and no X display: the tray, native on Wayland, cannot take the
            # clipboard, and must not say that it did.
            clipboard.seed("kept")
            wait_for(holds("kept"), 20, "the clipboard to hold the third text")
            shown = len(notifications.shown)
            second = program(str(upload), environment=native)
            wait_for(lambda: len(notifications.shown) > shown, 60, "the native upload's notice")
            notice = notifications.shown[-1]
            text = notice["summary"] + " " + notice["body"]
            if "copied" in text or "not on the clipboard" not in text:
                fail("the notification claims a copy it did not make: %r" % notice)
            service, props = desktop_session.registered_item(bus, watcher, 1)
            quit_program(second, service, props)

        (OUT / "notifications.txt").write_text(
            json.dumps(notifications.shown, indent=2, ensure_ascii=False) + "\n")
        print("wayland-%s: ok" % COMPOSITOR)
    except SystemExit as end:
        if end.code not in (0, None, SKIP):
            for name in ("program.log", "compositor.log"):
                path = work / name
                if path.exists():
                    sys.stderr.write("--- %s\n%s" % (name, path.read_text()[-6000:]))
        raise
    finally:
        del names  # released while the bus still runs
        desktop_session.stop(processes)
        log.close()
        shutil.copy(work / "compositor.log", OUT / "compositor.log")
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
