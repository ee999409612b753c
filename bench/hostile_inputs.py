#!/usr/bin/env python3
"""Memory of an engine under hostile local clients, on 127.0.0.1 only.

  tracker: one address announces N random info hashes to the built-in UDP
           tracker (default 1 000 000);
  admin:   with 150 torrents open, 200 clients send 400 KB of a frame and
           stop, then leave; then 200 ask for the status 1000 times each and
           never read, then leave.
Prints the engine's VmRSS (KiB) before, during and after each.
Usage: bench/hostile_inputs.py [BACK_END] [--announces N] [--source ADDRESS]
"""
import argparse
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import time


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def rss(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS"):
                return int(line.split()[1])
    return 0


def flood_tracker(port, count, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    s.settimeout(2)
    s.sendto(struct.pack(">QII", 0x41727101980, 0, 1), ("127.0.0.1", port))
    cid = struct.unpack(">IIQ", s.recv(64))[2]
    s.setblocking(False)
    answered = 0
    for i in range(count):
        packet = struct.pack(">QII", cid, 1, i) + random.randbytes(20) + b"-ZV0001-" + \
            random.randbytes(12) + struct.pack(">QQQIIIiH", 0, 1, 0, 2, 0, 0, -1, 6881)
        while True:
            try:
                s.sendto(packet, ("127.0.0.1", port))
                break
            except BlockingIOError:
                time.sleep(0.0005)
        try:
            while s.recv(2048):
                answered += 1
        except BlockingIOError:
            pass
    return answered


def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    return b"d" + b"".join(bencode(k) + bencode(v[k]) for k in sorted(v)) + b"e"


def admin_request(c, request):
    payload = b"@" + bencode(request)
    c.sendall(struct.pack(">I", len(payload)) + payload)
    n = struct.unpack(">I", c.recv(4, socket.MSG_WAITALL))[0]
    return c.recv(n, socket.MSG_WAITALL)


def open_torrents(port, count):
    """So that each status reply is large (about 200 bytes a torrent)."""
    c = socket.create_connection(("127.0.0.1", port))
    for i in range(count):
        info = {"name": f"t{i}.bin", "length": 16384, "piece length": 16384,
                "pieces": random.randbytes(20)}
        admin_request(c, {"action": "open torrent",
                          "torrent": {"announce": "http://127.0.0.1:1/a", "info": info}})
    c.close()


def admin_flood(port, pid, deaf):
    """200 clients: each sends 400 000 bytes of a 500 000-byte frame (or, when
    deaf, asks for the status 1000 times and never reads). VmRSS with them,
    and after."""
    payload = b"@d6:action10:get statuse"
    frame = struct.pack(">I", len(payload)) + payload
    clients = []
    for _ in range(200):
        c = socket.create_connection(("127.0.0.1", port))
        c.setblocking(False)
        try:
            c.send(frame * 1000 if deaf else struct.pack(">I", 500000) + b"@" * 400000)
        except (BlockingIOError, ConnectionError):
            pass
        clients.append(c)
    time.sleep(2)
    during = rss(pid)
    for c in clients:
        c.close()
    time.sleep(2)
    return during, rss(pid)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("back_end", nargs="?", default="build/tools/zev_client_back_end")
    p.add_argument("--announces", type=int, default=1000000)
    p.add_argument("--source", default="127.0.0.2")
    o = p.parse_args()
    work = tempfile.mkdtemp()
    admin, tracker = free_port(socket.SOCK_STREAM), free_port(socket.SOCK_DGRAM)
    engine = subprocess.Popen([o.back_end, "--dir", work, "--admin-port", str(admin),
                               "--tracker-port", str(tracker), "--peer-port",
                               str(free_port(socket.SOCK_STREAM))],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        start = rss(engine.pid)
        t = time.time()
        answered = flood_tracker(tracker, o.announces, o.source)
        time.sleep(1)
        print(f"tracker: {o.announces} announces from {o.source} in {time.time() - t:.1f} s, "
              f"{answered} answered: VmRSS {start} -> {rss(engine.pid)} KiB")
        open_torrents(admin, 150)
        for deaf in (False, True):
            before = rss(engine.pid)
            during, after = admin_flood(admin, engine.pid, deaf)
            print(f"admin (150 torrents), 200 {'deaf' if deaf else 'partial-frame'} clients: "
                  f"VmRSS {before} -> {during} KiB, {after} KiB after they left")
    finally:
        engine.terminate()
        engine.wait()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
