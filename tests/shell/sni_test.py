#!/usr/bin/python3
"""The program on a StatusNotifierItem panel, over a D-Bus session bus of its own.

The test plays the panel's StatusNotifierWatcher, a notification server and the drive (a small
HTTP server whose object store can be told to hold uploads). It checks that the program
registers an item whose menu is exported over com.canonical.dbusmenu with the menu's entries,
that "Open at Login" chosen there writes the autostart entry with the drive's address, that
"Quit Nubela Vezo" chosen during a held upload ends the process within seconds, that a start
right after uploads, that the upload ends with a notification, and that "Sign Out" is offered
only once signed in.

It also checks that a left click (Activate) opens the menu as a popup of the program's own,
and that links added by `vezo` while the tray runs stay in the list the tray keeps.

Usage: sni_test.py PROGRAM VEZO OUTPUT_DIR
OUTPUT_DIR receives menu.txt (the exported menu), notification.txt and popup.png.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import dbus

import desktop_session
from desktop_session import click, describe, fail, menu_layout, wait_for

PROGRAM, VEZO, OUT = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
HERE = pathlib.Path(__file__).resolve().parent
desktop_session.PREFIX = "sni"


def shown_windows(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "nubela-vezo"],
                           env=env, capture_output=True, text=True)
    return found.stdout.split()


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
        address, bus, watcher, notifications, names = desktop_session.start_bus(start)
        drive = desktop_session.start_drive()

        (work / "runtime").mkdir(mode=0o700)
        home = work / "home"
        env = dict(os.environ, DISPLAY=":" + display, DBUS_SESSION_BUS_ADDRESS=address,
                   HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_DATA_HOME=str(home / ".local"), XDG_RUNTIME_DIR=str(work / "runtime"),
                   QT_QPA_PLATFORM="xcb", DRIVE_URL=drive.base)
        env.pop("XDG_CURRENT_DESKTOP", None)
        env.pop("WAYLAND_DISPLAY", None)
        supp = "suppressions=%s" % (HERE / "lsan.supp")
        env["LSAN_OPTIONS"] = supp + (":" + env["LSAN_OPTIONS"] if env.get("LSAN_OPTIONS") else "")
        upload = work / "a.txt"
        upload.write_text("hello\n")
        log = open(work / "program.log", "w")

        def program(*args):
            return start([PROGRAM, *args], env=env, stdout=log, stderr=subprocess.STDOUT)

        def registered_item():
            return desktop_session.registered_item(bus, watcher, len(watcher.items))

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
        # Not signed in yet: no "Sign Out".
        expected = ["Upload Files…", "Upload Folder…", "Or drop files on the drop pad",
                    "Show Drop Pad", "---", "No uploads yet", "---", "Open Drive",
                    "Open at Login", "Quit Nubela Vezo"]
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
        if notice["summary"] != "✓ Uploaded" or \
                notice["body"] != "The link is on the clipboard; it lasts 7 days." or \
                "Copy links" not in notice["actions"]:
            fail("the notification is %r" % notice)
        # The X clipboard holds the link under each target the program offers.
        def selection(target):
            return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                                  env=env, capture_output=True, timeout=10).stdout.decode()
        link = drive.base + "links/Vezo/a.txt"
        targets = selection("TARGETS").split()
        if not {"TARGETS", "UTF8_STRING", "STRING", "TEXT"} <= set(targets):
            fail("the clipboard offers %r" % targets)
        for target in ("UTF8_STRING", "STRING", "TEXT"):
            if selection(target) != link:
                fail("the clipboard gives %r as %s" % (selection(target), target))
        menu, entries = menu_layout(bus, service, props["Menu"])
        shown = [label for _, label, _ in entries]
        if shown[shown.index("Recent — click to copy the link") + 1:][:2] != ["a.txt", "b.txt"]:
            fail("the menu does not hold both links, the tray's first: %r" % shown)
        dump += "\nAfter the upload:\n" + describe(entries)

        # Signed in by the upload, the menu offers "Sign Out"; chosen, it says so and goes.
        if "Sign Out" not in shown:
            fail("the menu offers no Sign Out once signed in: %r" % shown)
        click(menu, entries, "Sign Out")
        wait_for(lambda: menu_layout(bus, service, props["Menu"])[1][0][1] == "Signed out", 20,
                 "the status line after Sign Out")
        menu, entries = menu_layout(bus, service, props["Menu"])
        shown = [label for _, label, _ in entries]
        if "Sign Out" in shown:
            fail("the menu still offers Sign Out after signing out: %r" % shown)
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
        desktop_session.stop(processes)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
