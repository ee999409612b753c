#!/usr/bin/env python3
"""Drives the remote control's web page in headless Chromium over the
DevTools protocol (on a pipe: --remote-debugging-pipe, so the standard
library is enough) and checks what it does through the RPC.

    web_page_check.py CHROMIUM PORT SHOWN_HASH NEW_TORRENT NEW_HASH

The back end on 127.0.0.1:PORT (no password) holds the torrent SHOWN_HASH;
the page must list it, add NEW_TORRENT through its file input, stop and
start SHOWN_HASH, set a global download limit and remove NEW_HASH. Every
wait is bounded; prints one line per check, exit status 0 when all passed."""

import json
import os
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rpc_client import Client, check, failures  # noqa: E402

WAIT = 30


class Browser:
    def __init__(self, chromium, profile):
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()

        def fds():
            # Chromium reads commands on fd 3 and writes replies on fd 4;
            # copies first, in case the pipes are 3 and 4 the other way round.
            a, b = os.dup(to_child_r), os.dup(from_child_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.process = subprocess.Popen(
            [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-extensions", "--disable-background-networking", "--disable-sync",
             "--remote-debugging-pipe", f"--user-data-dir={profile}", "about:blank"],
            preexec_fn=fds, pass_fds=(3, 4),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_child, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            reply = self.read(deadline)
            if reply is None:
                break
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)
        raise RuntimeError(f"{method}: no answer from Chromium")

    def read(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_child], [], [], left)[0]:
                return None
            chunk = os.read(self.from_child, 65536)
            if not chunk:
                return None
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def evaluate(self, expression):
        r = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                           "awaitPromise": True})
        return r.get("result", {}).get("value")

    def wait_for(self, expression):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return True
            time.sleep(0.1)
        return False

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def status_of(client, info_hash):
    reply = client.call("torrent-get", {"fields": ["status"], "ids": [info_hash]})
    torrents = reply["arguments"]["torrents"]
    return torrents[0]["status"] if torrents else None


def wait_status(client, info_hash, want):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        s = status_of(client, info_hash)
        if want(s):
            return s
        time.sleep(0.1)
    return status_of(client, info_hash)


def run(chromium, port, shown, new_torrent, new_hash):
    client = Client("127.0.0.1", port)
    with tempfile.TemporaryDirectory() as profile:
        b = Browser(chromium, profile)
        try:
            target = b.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
            b.session = b.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                               session=False)["sessionId"]
            b.send("Runtime.enable")
            b.send("Page.enable")
            b.send("Page.navigate", {"url": f"http://127.0.0.1:{port}/"})
            row = f"document.querySelector('tr[data-hash=\"{shown}\"]')"
            check("the list shows the torrent", b.wait_for(row + " !== null"))
            check("its row has a progress bar", b.wait_for(row + " && " + row + ".querySelector('.bar') !== null"))

            document = b.send("DOM.getDocument")["root"]["nodeId"]
            node = b.send("DOM.querySelector", {"nodeId": document, "selector": "#file"})["nodeId"]
            b.send("DOM.setFileInputFiles", {"nodeId": node, "files": [new_torrent]})
            b.evaluate("document.getElementById('add-file').click()")
            new_row = f"document.querySelector('tr[data-hash=\"{new_hash}\"]')"
            check("a .torrent added through the page is listed", b.wait_for(new_row + " !== null"))
            check("the engine holds it", status_of(client, new_hash) is not None)

            # The shown torrent's check pass ends before it can be told apart
            # from a stopped one.
            wait_status(client, shown, lambda s: s not in (None, 1, 2))
            b.wait_for(row + " && " + row + ".querySelector('button.stop') !== null")
            b.evaluate(row + ".querySelector('button.stop').click()")
            check("Stop stops it in the engine", wait_status(client, shown, lambda s: s == 0) == 0)
            check("the page shows it stopped", b.wait_for(row + " && " + row + ".dataset.status === '0'"))
            b.evaluate(row + ".querySelector('button.start').click()")
            check("Start starts it again", wait_status(client, shown, lambda s: s not in (0, None)) not in (0, None))
            check("the page shows it started", b.wait_for(row + " && " + row + ".dataset.status !== '0'"))

            b.evaluate("document.getElementById('down-limit').value = '250';"
                       "document.getElementById('up-limit').value = '0';"
                       "document.getElementById('set-limits').click()")
            deadline = time.monotonic() + WAIT
            limit = {}
            while time.monotonic() < deadline:
                limit = client.call("session-get")["arguments"]
                if limit.get("speed-limit-down-enabled") and limit.get("speed-limit-down") == 250:
                    break
                time.sleep(0.1)
            check("the page sets the global download limit",
                  limit.get("speed-limit-down-enabled") and limit.get("speed-limit-down") == 250, limit)

            # Remove: yes to the list, no to the Trash.
            b.evaluate("(() => { let n = 0; window.confirm = () => n++ === 0; })()")
            b.evaluate(new_row + ".querySelector('button.remove').click()")
            check("Remove takes it off the engine", wait_status(client, new_hash, lambda s: s is None) is None)
            check("and off the page", b.wait_for(new_row + " === null"))
            errors = [e for e in b.events if e.get("method") == "Runtime.exceptionThrown"]
            check("the page threw no exception", not errors, errors[:1])
        finally:
            b.close()


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    run(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5])
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
