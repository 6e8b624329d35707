#!/usr/bin/python3
"""The whole product on a real Linux desktop: the development service, the desktop program with its
tray (read over D-Bus by a watcher of ours), its app window (real chromium, driven over DevTools as a
person types), gsettings, and curl through the proxy it starts.

Run under xvfb-run and dbus-run-session (./test.sh does):
  desktop_e2e.py <orbalin> <orbalin-dev-service> [--bench N]
With ORBALIN_SCREENSHOT=file.png it takes a picture of the display showing the sign-in window.
With --bench N it signs in N times more (switching the account in between) and prints the median
time from submitting the form to the first byte through the proxy, and the program's resident
memory with the proxy on."""
import base64
import http.server
import json
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../orbalin/platform/linux"))
from tray_watcher import (Watcher, check, click, failures, menu, prop, recording_browser, spin_until,  # noqa: E402
                          windows_named)
from gi.repository import Gio  # noqa: E402

KEY = "00112233445566778899aabbccddeeff"
USER, PASSWORD = "demo", "demo-pass-1"
SUPPORT = "Orbalin e2e"
EARLIER = {"mode": "'manual'", "host": "'10.9.9.9'", "port": "3128"}
EASYLIST = ["/usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist/easylist.txt",
            "/usr/share/webext/ublock-origin/assets/thirdparties/easylist/easylist.txt"]


class Origin:
    """A local web server that answers "origin <path>" and remembers the paths it was asked for."""

    def __init__(self):
        seen = self.seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.path)
                body = ("origin " + self.path).encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class DevTools:
    """The smallest WebSocket client that speaks DevTools to one page."""

    def __init__(self, url):
        m = re.match(r"ws://([^/:]+):(\d+)(/.*)", url)
        self.sock = socket.create_connection((m.group(1), int(m.group(2))), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (m.group(3), m.group(1), m.group(2), key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no WebSocket upgrade: %r" % head)
        self.next_id = 1

    def _recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("DevTools connection closed")
            data += chunk
        return data

    def _read_message(self):
        b0, b1 = self._recv_exact(2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._recv_exact(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._recv_exact(8))[0]
        return b0 & 0x0F, self._recv_exact(length)

    def call(self, method, **params):
        ident = self.next_id
        self.next_id += 1
        payload = json.dumps({"id": ident, "method": method, "params": params}).encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        else:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        while True:
            opcode, data = self._read_message()
            if opcode == 1:
                message = json.loads(data)
                if message.get("id") == ident:
                    return message

    def close(self):
        self.sock.close()


def page_socket(tmp):
    """The app window's page target, found through the port the browser wrote into its profile."""
    for root, _, files in os.walk(tmp):
        if "DevToolsActivePort" in files:
            try:  # the browser may be writing the file, or not listening yet
                port = open(os.path.join(root, "DevToolsActivePort")).read().split()[0]
                with urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port, timeout=5) as r:
                    for target in json.load(r):
                        if target.get("type") == "page" and target["url"].startswith("http://localhost:8304"):
                            return target["webSocketDebuggerUrl"]
            except (IndexError, OSError, ValueError):
                pass
    return None


def sign_in(tmp):
    """Types the account into the sign-in page and submits it; the moment of the submit."""
    spin_until(lambda: bool(page_socket(tmp)), 30)
    url = page_socket(tmp)
    if not url:
        return None
    # The program sets its window up over its own DevTools session first (bindings, bounds); a
    # second client attaching in the middle of that can cost the program a reply, as a person
    # never would.
    time.sleep(2)
    page = DevTools(url)
    try:
        loaded = lambda: page.call("Runtime.evaluate", expression="!!document.querySelector('#password')")  # noqa
        spin_until(lambda: loaded()["result"]["result"].get("value") is True, 20)
        if os.environ.get("ORBALIN_SCREENSHOT"):  # a picture of the sign-in window, for the docs
            time.sleep(1)
            subprocess.run(["import", "-window", "root", os.environ.pop("ORBALIN_SCREENSHOT")])
        for field, text in (("#username", USER), ("#password", PASSWORD)):
            page.call("Runtime.evaluate", expression="var e=document.querySelector('%s'); e.value=''; e.focus()" % field)
            page.call("Input.insertText", text=text)
        submitted = time.monotonic()
        page.call("Runtime.evaluate", expression="document.querySelector('.login-submit').click()")
        return submitted
    finally:
        page.close()


def gsettings(schema, key):
    return subprocess.run(["gsettings", "get", schema, key], capture_output=True, text=True).stdout.strip()


def proxy_settings():
    return {"mode": gsettings("org.gnome.system.proxy", "mode"),
            "host": gsettings("org.gnome.system.proxy.http", "host"),
            "port": gsettings("org.gnome.system.proxy.http", "port")}


def curl(*args):
    done = subprocess.run(["curl", "-s", "--max-time", "10", "-w", "\n%{http_code}"] + list(args),
                          capture_output=True, text=True)
    body, _, code = done.stdout.rpartition("\n")
    return done.returncode, code, body


def ad_domain():
    """A domain the filter list blocks whole (a rule of the form ||domain^)."""
    for path in EASYLIST:
        if os.path.exists(path):
            for line in open(path, encoding="utf-8", errors="replace"):
                m = re.fullmatch(r"\|\|([a-z0-9-]+(\.[a-z0-9-]+)+)\^", line.strip())
                if m:
                    return m.group(1)
    return None


def browsers(tmp):
    found = subprocess.run(["pgrep", "-f", "--", "--user-data-dir=" + tmp], capture_output=True, text=True)
    return found.stdout.split()


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def main():
    program, service_program = sys.argv[1], sys.argv[2]
    bench = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--bench" else 0
    for port in (2081, 2082, 8304, 10096, 12458):
        if listening(port):
            print("SKIP 127.0.0.1:%d is taken" % port)
            return 77  # reported by CTest as skipped, not passed
    home = tempfile.mkdtemp(prefix="orbalin-e2e-")
    tmp = os.path.join(home, "tmp")
    os.makedirs(tmp)
    origin = Origin()
    service = proc = None
    try:
        # The default browser records what it is asked to open (the website after a sign-in).
        opened = recording_browser(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), NO_AT_BRIDGE="1", BROWSER="",
                   GSETTINGS_BACKEND="keyfile", TMPDIR=tmp)
        env.pop("XDG_CURRENT_DESKTOP", None)
        os.environ.update(GSETTINGS_BACKEND="keyfile", XDG_CONFIG_HOME=env["XDG_CONFIG_HOME"])
        # The user's own proxy before the program runs.
        for schema, key, value in (("org.gnome.system.proxy.http", "host", "10.9.9.9"),
                                   ("org.gnome.system.proxy.http", "port", "3128"),
                                   ("org.gnome.system.proxy", "mode", "manual")):
            subprocess.run(["gsettings", "set", schema, key, value], check=True)

        # An unlocked keyring of this session holds the store's key, as on a desktop after login
        # (a locked one would wait for a person to type its password).
        keyring = subprocess.run(["gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets"],
                                 input="orbalin-e2e", capture_output=True, text=True, env=env)
        check(keyring.returncode == 0, "the session's keyring is unlocked")

        settings = os.path.join(home, "settings.json")
        access_log = os.path.join(home, "access.log")
        service = subprocess.Popen([service_program, "--user", USER + ":" + PASSWORD, "--key", KEY,
                                    "--login-port", "0", "--api-port", "0", "--settings-out", settings,
                                    "--report-seconds", "1", "--pin", "origin.test=127.0.0.1:%d" % origin.port,
                                    "--access-log", access_log], stdout=subprocess.PIPE, text=True, env=env)
        lines = {}
        while "settings" not in lines:
            line = service.stdout.readline()
            if not line:
                break
            word, _, rest = line.strip().partition(" ")
            lines[word] = rest
        check("settings" in lines, "the development service runs and wrote the settings")
        with open(settings) as f:
            values = json.load(f)
        values.update(website="https://www.example.net/", supportLine=SUPPORT)
        with open(settings, "w") as f:
            json.dump(values, f)
        env["ORBALIN_SETTINGS"] = settings

        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        watcher = Watcher(bus)
        check(spin_until(lambda: watcher.owned, 10), "the watcher owns org.kde.StatusNotifierWatcher")
        proc = subprocess.Popen([program], env=env)
        check(spin_until(lambda: watcher.items, 20), "the indicator registers with the watcher")
        if not watcher.items:
            return 1
        name, path = watcher.items[0]
        menu_path = prop(bus, name, path, "org.kde.StatusNotifierItem", "Menu")
        check(spin_until(lambda: len(menu(bus, name, menu_path)) == 6, 10), "the menu has six items")
        check(proxy_settings() == EARLIER, "the user's own proxy is left as it was at start")

        submitted = sign_in(tmp)
        check(submitted is not None, "the app window shows the sign-in page, typed into over DevTools")
        check(spin_until(lambda: menu(bus, name, menu_path)[0]["label"] == USER, 30),
              "the tray shows the user name")
        check(spin_until(lambda: not browsers(tmp), 20), "the app window closed after the sign-in")
        check(spin_until(lambda: os.path.exists(opened) and "https://www.example.net/" in open(opened).read(), 10),
              "the website opened in the default browser")
        items = menu(bus, name, menu_path)
        check(items[2]["enabled"] and items[2]["state"] == 1, "the proxy item is enabled and checked")
        check(spin_until(lambda: proxy_settings() == {"mode": "'manual'", "host": "'127.0.0.1'", "port": "2081"}, 20),
              "gsettings points at 127.0.0.1:2081")

        code, status, body = curl("-x", "http://127.0.0.1:2081", "http://origin.test:%d/http" % origin.port)
        check(body == "origin /http", "through 2081 over the service's VMess server (%s %s %r)" % (code, status, body))
        code, status, body = curl("--socks5-hostname", "127.0.0.1:2082", "http://origin.test:%d/socks" % origin.port)
        check(body == "origin /socks", "through SOCKS 2082 over the service's VMess server (%r)" % body)
        check(spin_until(lambda: os.path.exists(access_log) and "origin.test:%d" % origin.port in open(access_log).read(), 10),
              "the service saw the user's connections")
        ad = ad_domain()
        check(ad is not None, "a whole-domain rule in the filter list")
        code, status, body = curl("-x", "http://127.0.0.1:2081", "http://%s/" % ad)
        check(status == "403", "an advertising domain (%s) is blocked (%s)" % (ad, status))
        code, status, body = curl("-x", "http://127.0.0.1:2081", "http://127.0.0.1:%d/private" % origin.port)
        check(body == "origin /private", "a private address is reached (%r)" % body)
        log = open(access_log).read() if os.path.exists(access_log) else ""
        check(ad not in log and "127.0.0.1:%d" % origin.port not in log,
              "the service never saw the blocked or the private connection")

        def reported():
            with urllib.request.urlopen(lines["reports"], timeout=5) as r:
                return [x for x in json.load(r) if x["username"] == USER and x["up"] > 0 and x["down"] > 0]
        check(spin_until(lambda: reported(), 20), "a traffic report with counted bytes reached the service")
        title = prop(bus, name, path, "org.kde.StatusNotifierItem", "Title")
        check(spin_until(lambda: "↑" in prop(bus, name, path, "org.kde.StatusNotifierItem", "Title"), 5),
              "the tray's title shows the live rate (%r)" % title)

        # A second copy refuses to run: its box, then it ends.
        second = subprocess.Popen([program], env=env)
        check(spin_until(lambda: windows_named("提示"), 15), "a second copy shows its box")
        for wid in windows_named("提示"):
            subprocess.run(["xdotool", "windowfocus", "--sync", wid])
            subprocess.run(["xdotool", "key", "--window", wid, "Return"])
            subprocess.run(["xdotool", "key", "Return"])
        try:
            code = second.wait(15)
        except subprocess.TimeoutExpired:
            second.kill()
            code = second.wait()
        check(code == 0, "the second copy ends (status %s)" % code)
        check("已经登录" in open(os.path.join(home, ".orbalin/orbalin.log")).read(), "with the single-instance message")

        if bench:
            run_bench(bench, bus, name, menu_path, tmp, origin, proc)

        click(bus, name, menu_path, menu(bus, name, menu_path)[2])
        check(spin_until(lambda: proxy_settings() == EARLIER, 10), "the proxy item puts the earlier settings back")
        check(spin_until(lambda: menu(bus, name, menu_path)[2]["state"] == 0, 5), "and unchecks itself")
        check(listening(2081), "the engine still listens after the stop")

        click(bus, name, menu_path, menu(bus, name, menu_path)[5])
        try:
            code = proc.wait(15)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "退出 ends the program (status %s)" % code)
        check(not listening(2081) and not browsers(tmp), "no engine or browser is left")
        check(not os.listdir(tmp), "no browser profile is left (%s)" % os.listdir(tmp))
    finally:
        for p in (proc, service):
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for pid in browsers(tmp):
            os.kill(int(pid), signal.SIGKILL)
        origin.close()
        shutil.rmtree(home, ignore_errors=True)
    print("%s" % ("FAILED: " + "; ".join(failures) if failures else "all passed"))
    return 1 if failures else 0


def run_bench(rounds, bus, name, menu_path, tmp, origin, proc):
    """Signs in `rounds` times; each time from the submit to the first byte through 2081."""
    times = []
    for i in range(rounds):
        click(bus, name, menu_path, menu(bus, name, menu_path)[3])  # 切换账号: signs out, opens the window
        spin_until(lambda: not listening(2081) or menu(bus, name, menu_path)[0]["label"] != USER, 10)
        submitted = sign_in(tmp)
        if submitted is None:
            check(False, "bench round %d: no sign-in page" % i)
            return
        # The engine of the last sign-in still serves (stopping only clears the system proxy): the
        # new one is up once the system proxy points at it, the last step of the switch.
        url = "http://origin.test:%d/bench" % origin.port
        ours = {"mode": "'manual'", "host": "'127.0.0.1'", "port": "2081"}
        while time.monotonic() - submitted < 30 and proxy_settings() != ours:
            time.sleep(0.005)
        while time.monotonic() - submitted < 30 and curl("-x", "http://127.0.0.1:2081", url)[2] != "origin /bench":
            time.sleep(0.005)
        times.append(time.monotonic() - submitted)
        spin_until(lambda: not browsers(tmp), 20)
    time.sleep(3)
    rss = [line for line in open("/proc/%d/status" % proc.pid) if line.startswith("VmRSS")][0].split()[1]
    print("BENCH sign-in to first proxied byte: median %.3f s (min %.3f, max %.3f, n=%d); resident memory "
          "with the proxy on: %s KiB" % (statistics.median(times), min(times), max(times), len(times), rss), flush=True)


if __name__ == "__main__":
    sys.exit(main())
