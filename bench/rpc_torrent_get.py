#!/usr/bin/env python3
"""torrent-get of many torrents with the common fields: our back end's remote
control beside transmission-daemon holding the same torrents, in interleaved
rounds. Prints milliseconds and bytes per call.

    bench/rpc_torrent_get.py [BUILD_DIR] [TORRENTS] [ROUNDS] [CALLS]

Runs in a network namespace of its own (it re-executes itself under
unshare -n, so run it as root); both servers listen on loopback only, and
CPUS=8-11 pins them (taskset). Everything it starts is ended by pid; its
folders are removed."""

import base64
import hashlib
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FIELDS = ["id", "hashString", "name", "status", "percentDone", "totalSize", "leftUntilDone",
          "rateDownload", "rateUpload", "eta", "uploadedEver", "downloadedEver", "uploadRatio",
          "peersConnected", "peers", "files", "fileStats", "trackers", "trackerStats",
          "downloadDir", "error", "errorString", "addedDate", "doneDate", "isFinished",
          "metadataPercentComplete", "magnetLink"]
WAIT = 60


class Rpc:
    """One kept-alive connection, with the session id handshake."""

    def __init__(self, port):
        self.port = port
        self.sid = ""
        self.c = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)

    def call(self, method, arguments):
        body = json.dumps({"method": method, "arguments": arguments}).encode()
        for _ in range(3):
            self.c.request("POST", "/transmission/rpc", body,
                           {"X-Transmission-Session-Id": self.sid, "Content-Type": "application/json"})
            r = self.c.getresponse()
            data = r.read()
            if r.status == 409:
                self.sid = r.getheader("X-Transmission-Session-Id")
                continue
            if r.status != 200:
                raise RuntimeError(f"{method}: HTTP {r.status}")
            return data
        raise RuntimeError("no session id")


def torrent(i):
    """A three-file torrent with one tracker; no data."""
    files = b""
    for f in range(3):
        name = b"file-%d.bin" % f
        files += b"d6:lengthi%de4:pathl%d:%see" % (100000 + f, len(name), name)
    name = b"bench torrent %04d" % i
    pieces = b"".join(hashlib.sha1(b"%d-%d" % (i, p)).digest() for p in range(19))
    info = (b"d5:filesl" + files + b"e4:name%d:%s12:piece lengthi16384e6:pieces%d:" %
            (len(name), name, len(pieces)) + pieces + b"e")
    announce = b"http://127.0.0.1:1/announce"
    return b"d8:announce%d:%s4:info%se" % (len(announce), announce, info)


def wait_port(port):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        try:
            Rpc(port).call("session-get", {})
            return True
        except (OSError, RuntimeError, http.client.HTTPException):
            time.sleep(0.1)
    return False


def fill(rpc, n, folder):
    for i in range(n):
        rpc.call("torrent-add", {"metainfo": base64.b64encode(torrent(i)).decode(), "paused": True,
                                 "download-dir": folder})
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        got = json.loads(rpc.call("torrent-get", {"fields": ["id"]}))["arguments"]["torrents"]
        if len(got) == n:
            return
        time.sleep(0.2)
    raise RuntimeError(f"only {len(got)} of {n} torrents")


def measure(rpc, calls):
    size = 0
    start = time.perf_counter()
    for _ in range(calls):
        size = len(rpc.call("torrent-get", {"fields": FIELDS}))
    return (time.perf_counter() - start) / calls * 1000, size


def main():
    if os.environ.get("HARVANE_RPC_BENCH_NS") != "1":
        os.environ["HARVANE_RPC_BENCH_NS"] = "1"
        os.execvp("unshare", ["unshare", "-n", sys.executable] + sys.argv)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    calls = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    back_end = os.path.join(build, "tools", "zev_client_back_end")
    for tool in (back_end, shutil.which("transmission-daemon")):
        if not tool or not os.access(tool, os.X_OK):
            print(f"missing: {tool or 'transmission-daemon'}")
            return 1
    pin = ["taskset", "-c", os.environ["CPUS"]] if os.environ.get("CPUS") else []
    work = tempfile.mkdtemp(prefix="harvane_rpc_bench_")
    started = []
    try:
        ours = subprocess.Popen(pin + [back_end, "--dir", work + "/ours", "--admin-port", "26879",
                                       "--peer-port", "26881", "--tracker-port", "22710",
                                       "--bind", "127.0.0.1", "--rpc-port=29091"],
                                cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(ours)
        theirs = subprocess.Popen(pin + ["transmission-daemon", "-f", "-g", work + "/tr", "-p", "29092",
                                         "-T", "-a", "127.0.0.1", "-P", "26882", "--no-portmap",
                                         "--no-dht", "--no-lpd", "-w", work + "/tr-data",
                                         "--log-error"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(theirs)
        if not wait_port(29091) or not wait_port(29092):
            print("a server did not come up")
            return 1
        ours_rpc, theirs_rpc = Rpc(29091), Rpc(29092)
        os.makedirs(work + "/data", exist_ok=True)
        fill(ours_rpc, n, work + "/data")
        fill(theirs_rpc, n, work + "/data")
        measure(ours_rpc, 2)  # warm both
        measure(theirs_rpc, 2)
        rows = {"Harvane": [], "transmission-daemon": []}
        for _ in range(rounds):
            rows["Harvane"].append(measure(ours_rpc, calls))
            rows["transmission-daemon"].append(measure(theirs_rpc, calls))
        print(f"torrent-get of {n} torrents, {len(FIELDS)} fields, {calls} calls per round "
              f"on one kept-alive connection")
        print(f"{'server':22} {'ms per call (rounds)':34} {'median ms':>9} {'bytes per call':>15}")
        for name, results in rows.items():
            times = sorted(r[0] for r in results)
            print(f"{name:22} {' '.join(f'{r[0]:7.1f}' for r in results):34} "
                  f"{times[len(times) // 2]:9.1f} {results[-1][1]:15,}")
        return 0
    finally:
        for p in started:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
