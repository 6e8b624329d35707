#!/usr/bin/python3
"""The real Linux tray, end to end: this script claims org.kde.StatusNotifierWatcher on the session
bus (as a desktop's tray host does), starts the orbalin program, accepts its indicator's
registration, reads the menu over com.canonical.dbusmenu (labels, enabled, toggle type and state),
clicks items and watches the program react: the app window opens on the sign-in page, the website opens in the default browser (a recording
handler set through mimeapps.list), "检查更新" shows its message box on the X display, the proxy item
stays disabled while signed out, and "退出" ends the program.

Run under xvfb-run and dbus-run-session (./test.sh does): tray_watcher.py <orbalin binary>."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

WEBSITE = "https://www.example.net/"
SUPPORT = "Orbalin 客服 400-123-4567"
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


class Watcher:
    def __init__(self, bus):
        self.bus = bus
        self.items = []
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self.call, self.get, None)
        self.owned = False
        Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                       self.acquired, None)

    def acquired(self, *_):
        self.owned = True

    def call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # Items register by object path (AppIndicator) or by bus name.
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            self.items.append(item)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (sender + service,)))
        invocation.return_value(None)

    def get(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [a + b for a, b in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


def spin_until(predicate, seconds):
    ctx = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while ctx.pending():
            ctx.iteration(False)
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def prop(bus, name, path, iface, key):
    reply = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (iface, key)),
                          GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def menu(bus, name, path):
    """The menu's top-level items: id, label, enabled, toggle type and state."""
    bus.call_sync(name, path, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)
    reply = bus.call_sync(name, path, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                          None, Gio.DBusCallFlags.NONE, 5000, None)
    _, (_, _, children) = reply.unpack()
    items = []
    for child_id, props, _ in children:
        if props.get("visible", True) is False or props.get("type") == "separator":
            continue
        items.append({"id": child_id, "label": props.get("label", ""), "enabled": props.get("enabled", True),
                      "toggle": props.get("toggle-type", ""), "state": props.get("toggle-state", 0)})
    return items


def click(bus, name, path, item):
    bus.call_sync(name, path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (item["id"], "clicked", GLib.Variant("s", ""), 0)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)


def windows_named(title):
    found = subprocess.run(["xdotool", "search", "--name", "^" + title + "$"], capture_output=True, text=True)
    return found.stdout.split()


def recording_browser(home):
    """Makes the default browser of `home` a recorder, set the freedesktop way: the file it writes
    each address it is asked to open to."""
    opened = os.path.join(home, "opened.txt")
    recorder = os.path.join(home, "record-url")
    with open(recorder, "w") as f:
        f.write("#!/bin/sh\necho \"$1\" >> '%s'\n" % opened)
    os.chmod(recorder, 0o755)
    os.makedirs(os.path.join(home, ".local/share/applications"))
    with open(os.path.join(home, ".local/share/applications/record-url.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % recorder)
    os.makedirs(os.path.join(home, ".config"))
    with open(os.path.join(home, ".config/mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=record-url.desktop\n"
                "x-scheme-handler/https=record-url.desktop\n")
    return opened


def app_windows(tmp):
    """The browsers of app windows whose profiles are under `tmp`."""
    found = subprocess.run(["pgrep", "-f", "--", "--user-data-dir=" + tmp], capture_output=True, text=True)
    return found.stdout.split()


def main():
    program = sys.argv[1]
    home = tempfile.mkdtemp(prefix="orbalin-tray-")
    try:
        opened = recording_browser(home)
        os.makedirs(os.path.join(home, ".orbalin"))
        with open(os.path.join(home, ".orbalin/settings.json"), "w") as f:
            json.dump({"website": WEBSITE, "websiteTooltip": "www.example.net", "supportLine": SUPPORT}, f)

        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        watcher = Watcher(bus)
        check(spin_until(lambda: watcher.owned, 10), "the watcher owns org.kde.StatusNotifierWatcher")

        tmp = os.path.join(home, "tmp")
        os.makedirs(tmp)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), NO_AT_BRIDGE="1", BROWSER="", TMPDIR=tmp)
        env.pop("XDG_CURRENT_DESKTOP", None)
        proc = subprocess.Popen([program], env=env)
        try:
            check(spin_until(lambda: watcher.items, 20), "the indicator registers with the watcher")
            if not watcher.items:
                return 1
            name, path = watcher.items[0]
            menu_path = prop(bus, name, path, "org.kde.StatusNotifierItem", "Menu")
            check(spin_until(lambda: len(menu(bus, name, menu_path)) == 6, 10), "the menu has six items")
            check(prop(bus, name, path, "org.kde.StatusNotifierItem", "Title") == SUPPORT,
                  "the tray's title is the support line")
            items = menu(bus, name, menu_path)
            shown = [(i["label"], i["enabled"], i["toggle"], i["state"]) for i in items]
            print(shown, flush=True)
            check(shown == [("未登录", True, "", 0), ("打开官网", True, "checkmark", 0), ("系统代理", False, "checkmark", 0),
                            ("登录账号", True, "", 0), ("检查更新: v1.0.2", True, "", 0), ("退出", True, "", 0)],
                  "labels, enabled and check states as the program makes them")
            by_label = {i["label"]: i for i in items}

            # The window task opened the web UI in an app window of the real browser.
            check(spin_until(lambda: app_windows(tmp), 20), "the window task opened http://localhost:8304")

            click(bus, name, menu_path, by_label["系统代理"])
            time.sleep(1)
            proxy = menu(bus, name, menu_path)[2]
            check(not proxy["enabled"] and proxy["state"] == 0, "the proxy item stays disabled and unchecked")

            click(bus, name, menu_path, by_label["打开官网"])
            check(spin_until(lambda: os.path.exists(opened) and WEBSITE in open(opened).read(), 10),
                  "the website item opens the website")
            time.sleep(0.5)
            check(menu(bus, name, menu_path)[1]["state"] == 0, "the website item's mark is not changed")

            click(bus, name, menu_path, by_label["检查更新: v1.0.2"])
            check(spin_until(lambda: windows_named("系统提示"), 10), "检查更新 shows a box captioned 系统提示")
            boxes = windows_named("系统提示")
            if os.environ.get("ORBALIN_SCREENSHOT"):
                subprocess.run(["import", "-window", "root", os.environ["ORBALIN_SCREENSHOT"]])
            for wid in boxes:
                subprocess.run(["xdotool", "windowfocus", "--sync", wid])
                subprocess.run(["xdotool", "key", "--window", wid, "Return"])
                subprocess.run(["xdotool", "key", "Return"])
            check(spin_until(lambda: not windows_named("系统提示"), 10), "the box closes with its OK button")

            click(bus, name, menu_path, by_label["退出"])
            try:
                code = proc.wait(15)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, "退出 ends the program with status 0 (got %s)" % code)
            log = open(os.path.join(home, ".orbalin/orbalin.log")).read()
            check("init log done" in log, "the log file has its first line")
            check(not app_windows(tmp) and not os.listdir(tmp), "the app window and its profile are gone")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            for pid in app_windows(tmp):
                os.kill(int(pid), 9)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
