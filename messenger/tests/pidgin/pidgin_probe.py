#!/usr/bin/env python3
"""Shows a message in Pidgin with one smiley theme and says which smileys it drew.

Usage: pidgin_probe.py <home> <theme name> <message>

<home> holds the theme under .purple/smileys/. The probe starts, all on this
machine: an X server of its own (Xvfb), a tiny IRC server on 127.0.0.1, and
Pidgin with <home> as its home, an IRC account on that server and the smiley
theme <theme name> chosen. The server sends <message> from "bob"; once Pidgin's
conversation window has settled, the probe takes a picture of it and prints,
for every colour the test images use, how many 24x24 images of that colour it
shows: lines "<colour> <count>". Exit status 0, or 1 with a reason on stderr.
"""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

# The colours of the test images (messenger/tests/data/*.gif), 24x24 each.
COLOURS = {
    "a": (255, 0, 0), "b": (0, 255, 0), "c": (0, 0, 255), "d": (255, 255, 0),
    "e": (255, 0, 255), "f": (0, 255, 255), "g": (255, 165, 0), "h": (128, 128, 0),
}
BLOCK = 24 * 24
DEADLINE = 60.0


def fail(reason):
    sys.stderr.write("pidgin_probe: " + reason + "\n")
    sys.exit(1)


def irc_server(listener, message):
    """Welcomes one client, sends it the message from bob, answers pings."""
    listener.settimeout(DEADLINE)
    try:
        conn, _ = listener.accept()
    except OSError:
        return
    conn.settimeout(DEADLINE)
    nick, buf = "tester", b""
    try:
        while True:
            data = conn.recv(4096)
            if not data:
                return
            buf += data
            while b"\r\n" in buf:
                line, buf = buf.split(b"\r\n", 1)
                parts = line.decode("utf-8", "replace").split(" ")
                if parts[0] == "NICK" and len(parts) > 1:
                    nick = parts[1]
                elif parts[0] == "USER":
                    conn.sendall((":srv 001 %s :Welcome\r\n:srv 376 %s :End of MOTD\r\n"
                                  ":bob!bob@localhost PRIVMSG %s :%s\r\n" % (nick, nick, nick, message)).encode())
                elif parts[0] == "PING" and len(parts) > 1:
                    conn.sendall((":srv PONG srv %s\r\n" % parts[1]).encode())
    except OSError:
        return
    finally:
        conn.close()


def xml_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("'", "&apos;")


def write_config(purple, theme, port):
    with open(os.path.join(purple, "accounts.xml"), "w") as f:
        f.write("<?xml version='1.0' encoding='UTF-8' ?>\n<account version='1.0'><account>"
                "<protocol>prpl-irc</protocol><name>tester@127.0.0.1</name>"
                "<settings><setting name='port' type='int'>%d</setting></settings>"
                "<settings ui='gtk-gaim'><setting name='auto-login' type='bool'>1</setting></settings>"
                "</account></account>\n" % port)
    with open(os.path.join(purple, "prefs.xml"), "w") as f:
        f.write("<?xml version='1.0' encoding='UTF-8' ?>\n<pref version='1' name='/'><pref name='pidgin'>"
                "<pref name='smileys'><pref name='theme' type='string' value='%s'/></pref>"
                "</pref></pref>\n" % xml_text(theme))


def start_xvfb(env):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as r:
        while not number.endswith(b"\n"):
            c = r.read(1)
            if not c:
                xvfb.kill()
                fail("Xvfb did not start")
            number += c
    return xvfb, ":" + number.decode().strip()


def counts(picture):
    """Blocks of each test colour in a PNG picture, read with ImageMagick's histogram."""
    out = subprocess.run(["convert", "png:-", "-format", "%c", "histogram:info:-"], input=picture,
                         capture_output=True, check=True).stdout.decode()
    pixels = {}
    for line in out.splitlines():
        # "    576: (255,  0,  0) #FF0000 red"
        head, _, rest = line.partition(":")
        rgb = rest.strip().split(")")[0].lstrip("(").split(",")
        try:
            pixels[tuple(int(float(v)) for v in rgb[:3])] = int(head)
        except ValueError:
            continue
    return {name: pixels.get(rgb, 0) // BLOCK for name, rgb in COLOURS.items()}


class PidginExited(Exception):
    """Pidgin ended before it showed the conversation: a start-up failure of its own."""


def log_tail(path, lines=20):
    try:
        with open(path, "rb") as f:
            return b"\n".join(f.read().splitlines()[-lines:]).decode("utf-8", "replace")
    except OSError:
        return "(no log)"


def show_message(home, purple, theme, message):
    """One run: IRC server, X server and Pidgin; returns the colour counts."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    write_config(purple, theme, listener.getsockname()[1])
    threading.Thread(target=irc_server, args=(listener, message), daemon=True).start()

    env = {"PATH": "/usr/bin:/bin", "HOME": home, "LC_ALL": "C.UTF-8", "XDG_RUNTIME_DIR": home}
    xvfb, display = start_xvfb(env)
    env["DISPLAY"] = display
    log_path = os.path.join(home, "pidgin.log")
    log = open(log_path, "wb")
    pidgin = subprocess.Popen(["pidgin", "--config=" + purple], env=env, stdout=log, stderr=log)
    try:
        deadline = time.monotonic() + DEADLINE
        window = ""
        while not window:
            if pidgin.poll() is not None:
                raise PidginExited("Pidgin exited with status %s before it showed bob's message; its log ends:\n%s"
                                   % (pidgin.returncode, log_tail(log_path)))
            if time.monotonic() > deadline:
                fail("Pidgin opened no conversation window with bob; its log ends:\n" + log_tail(log_path))
            found = subprocess.run(["xdotool", "search", "--name", "^bob"], env=env, capture_output=True)
            window = found.stdout.decode().split("\n")[0].strip()
            time.sleep(0.1)
        subprocess.run(["xdotool", "windowsize", window, "900", "300", "windowmove", window, "0", "0",
                        "windowraise", window], env=env, check=True)
        # The window has settled when three pictures half a second apart show
        # the same.
        pictures = []
        while len(pictures) < 3 or pictures[-1] != pictures[-2] or pictures[-2] != pictures[-3]:
            if time.monotonic() > deadline:
                fail("Pidgin's conversation window did not settle")
            time.sleep(0.5)
            picture = subprocess.run(["import", "-window", window, "png:-"], env=env, capture_output=True).stdout
            pictures.append(counts(picture) if picture else None)
        seen = pictures[-1]
        if seen is None:
            fail("no picture of Pidgin's conversation window")
        return seen
    finally:
        pidgin.kill()
        pidgin.wait()
        log.close()
        xvfb.kill()
        xvfb.wait()
        listener.close()


def main():
    if len(sys.argv) != 4:
        fail("usage: pidgin_probe.py <home> <theme name> <message>")
    home, theme, message = sys.argv[1:]
    for tool in ("Xvfb", "pidgin", "xdotool", "import", "convert"):
        if not shutil.which(tool):
            fail(tool + " is missing (scripts/deps installs it)")
    purple = os.path.join(home, ".purple")
    os.makedirs(purple, exist_ok=True)
    # Pidgin that ends on its own before showing anything (seen once on a
    # heavily loaded machine) is started once more; what it shows is never
    # retried, so a theme it misreads still fails.
    for attempt in (1, 2):
        try:
            seen = show_message(home, purple, theme, message)
            break
        except PidginExited as e:
            if attempt == 2:
                fail(str(e))
            sys.stderr.write("pidgin_probe: %s\npidgin_probe: starting Pidgin again\n" % e)
    for name in sorted(seen):
        print(name, seen[name])


if __name__ == "__main__":
    main()
