#!/usr/bin/python3
"""A small tray host for a picture of the tray menu: it claims org.kde.StatusNotifierWatcher, starts
orbalin, and shows the indicator as a desktop panel does (its icon from IconThemePath/IconName, its
menu mirrored from dbusmenu by libdbusmenu-gtk, as the XFCE, MATE and Budgie hosts do), pops the
menu open and takes a screenshot of the display. Run under xvfb-run and dbus-run-session:

  xvfb-run -a -s "-screen 0 520x300x24" dbus-run-session -- scripts/tray-screenshot.py build/default/orbalin/orbalin docs/tray-menu.png
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("DbusmenuGtk3", "0.4")
from gi.repository import DbusmenuGtk3, Gdk, GdkPixbuf, Gio, GLib, Gtk  # noqa: E402

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


def main():
    program, picture = sys.argv[1], sys.argv[2]
    os.environ["NO_AT_BRIDGE"] = "1"
    home = tempfile.mkdtemp(prefix="orbalin-shot-")
    os.makedirs(os.path.join(home, ".orbalin"))
    with open(os.path.join(home, ".orbalin/settings.json"), "w") as f:
        json.dump({"website": "https://www.example.net/", "websiteTooltip": "www.example.net",
                   "supportLine": "Orbalin 客服电话: 400-123-4567"}, f, ensure_ascii=False)
    # The web UI opens in the "default browser": here a program that does nothing.
    os.makedirs(os.path.join(home, ".local/share/applications"))
    with open(os.path.join(home, ".local/share/applications/none.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=None\nExec=true %u\n")
    os.makedirs(os.path.join(home, ".config"))
    with open(os.path.join(home, ".config/mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=none.desktop\nx-scheme-handler/https=none.desktop\n")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), NO_AT_BRIDGE="1")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    state = {"proc": None, "done": False}

    def get(bus_name, path, key):
        reply = bus.call_sync(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", key)), GLib.VariantType("(v)"),
                              Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def show(sender, path):
        panel = Gtk.Window(type=Gtk.WindowType.POPUP)
        panel.move(0, 0)
        panel.set_default_size(520, 30)
        box = Gtk.Box(spacing=8)
        box.set_margin_start(8)
        box.set_margin_top(4)
        box.set_margin_bottom(4)
        icon_file = os.path.join(get(sender, path, "IconThemePath"), get(sender, path, "IconName") + ".png")
        image = Gtk.Image.new_from_pixbuf(GdkPixbuf.Pixbuf.new_from_file_at_size(icon_file, 22, 22))
        box.pack_start(image, False, False, 0)
        box.pack_start(Gtk.Label(label=get(sender, path, "Title")), False, False, 0)
        panel.add(box)
        panel.show_all()
        menu = DbusmenuGtk3.Menu.new(sender, get(sender, path, "Menu"))

        def pop():
            menu.popup_at_widget(image, Gdk.Gravity.SOUTH_WEST, Gdk.Gravity.NORTH_WEST, None)
            GLib.timeout_add(1500, shoot)
            return False

        def shoot():
            subprocess.run(["import", "-window", "root", picture], check=True)
            state["done"] = True
            Gtk.main_quit()
            return False

        GLib.timeout_add(1500, pop)

    def call(conn, sender, path, iface, method, params, invocation):
        service = params.unpack()[0]
        invocation.return_value(None)
        GLib.idle_add(lambda: show(sender, service) and False)

    def prop(conn, sender, path, iface, key):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", []),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}.get(key)

    def acquired(*_):
        state["proc"] = subprocess.Popen([program], env=env)

    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], call, prop, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.timeout_add_seconds(30, Gtk.main_quit)
    Gtk.main()
    if state["proc"]:
        state["proc"].terminate()
        state["proc"].wait()
    shutil.rmtree(home, ignore_errors=True)
    return 0 if state["done"] else 1


if __name__ == "__main__":
    sys.exit(main())
