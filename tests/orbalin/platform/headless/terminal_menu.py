#!/usr/bin/python3
"""orbalin without a display: the program falls back to the terminal menu, takes a typed choice
("5", 检查更新) and prints the message box, and a SIGTERM quits it as the quit item does.
terminal_menu.py <orbalin binary>. Run with the desktop tests (one at a time: it checks the
program's fixed ports 2081 and 8304 as the real program does)."""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def read_until(proc, text, seconds, seen):
    end = time.monotonic() + seconds
    while time.monotonic() < end and text not in seen[0]:
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            seen[0] += chunk.decode("utf-8", "replace")
    return text in seen[0]


def main():
    home = tempfile.mkdtemp(prefix="orbalin-terminal-")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, BROWSER="true", XDG_CONFIG_HOME=os.path.join(home, ".config"))
    # The web UI's stand-in opens the default browser: a program that does nothing.
    os.makedirs(os.path.join(home, ".local/share/applications"))
    with open(os.path.join(home, ".local/share/applications/none.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=None\nExec=true %u\n")
    os.makedirs(os.path.join(home, ".config"))
    with open(os.path.join(home, ".config/mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=none.desktop\n")
    env["XDG_DATA_HOME"] = os.path.join(home, ".local/share")
    proc = subprocess.Popen([sys.argv[1]], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    seen = [""]
    try:
        check(read_until(proc, "输入编号并回车", 15, seen), "the menu is printed on the terminal")
        check("  3. [ ] 系统代理 (不可用)" in seen[0], "the proxy item shows as disabled")
        proc.stdin.write("5\n".encode())
        proc.stdin.flush()
        check(read_until(proc, "[系统提示] 已是最新版本", 10, seen), "a typed 5 shows the 检查更新 box")
        proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(10)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "SIGTERM quits with status 0 (got %s)" % code)
        log = open(os.path.join(home, ".orbalin/orbalin.log")).read()
        check("signal Terminated: quit" in log, "the log tells why it quit")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    print(seen[0])
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
