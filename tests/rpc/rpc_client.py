#!/usr/bin/env python3
"""A small client of Transmission's RPC protocol, speaking it raw, and the
checks of the HTTP side of Harvane's remote control.

    rpc_client.py check HOST PORT TORRENT [USER PASSWORD]

runs every check against a running back end (which must hold no torrent of
TORRENT yet) and prints one line per check; the exit status is 0 when all
passed. Every request has a timeout, so the run is bounded."""

import base64
import http.client
import http.server
import json
import socket
import sys
import threading
import time

TIMEOUT = 30


class Client:
    def __init__(self, host, port, user=None, password=None):
        self.host, self.port = host, port
        self.auth = None
        if password is not None:
            token = base64.b64encode(f"{user}:{password}".encode()).decode()
            self.auth = "Basic " + token
        self.session_id = ""

    def raw(self, method, path, body=b"", headers=None, host_header=None, auth=True):
        """One request on a connection of its own: (status, headers, body)."""
        c = http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT)
        try:
            c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            c.putheader("Host", host_header or f"{self.host}:{self.port}")
            if auth and self.auth:
                c.putheader("Authorization", self.auth)
            for k, v in (headers or {}).items():
                c.putheader(k, v)
            c.putheader("Content-Length", str(len(body)))
            c.endheaders()
            if body:
                c.send(body)
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def post(self, body, **kw):
        """POSTs to the RPC, taking a fresh session id from a 409 once."""
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        for _ in range(2):
            status, headers, data = self.raw(
                "POST", "/transmission/rpc", body,
                {"X-Transmission-Session-Id": self.session_id}, **kw)
            if status != 409:
                return status, headers, data
            self.session_id = headers.get("x-transmission-session-id", "")
        return status, headers, data

    def call(self, method, arguments=None, tag=None):
        request = {"method": method, "arguments": arguments or {}}
        if tag is not None:
            request["tag"] = tag
        status, _, data = self.post(request)
        if status != 200:
            raise RuntimeError(f"{method}: HTTP {status}: {data[:200]!r}")
        return json.loads(data)


failures = []


def check(name, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else f": {detail}"))
    if not condition:
        failures.append(name)


def big_torrent(pieces):
    """A torrent whose metainfo is large (many piece hashes), without data."""
    piece_length = 16384
    info = (b"d6:lengthi%de4:name7:big.bin12:piece lengthi%de6:pieces%d:" %
            (pieces * piece_length, piece_length, pieces * 20))
    info += b"\x01" * (pieces * 20) + b"e"
    announce = b"http://127.0.0.1:1/announce"
    return b"d8:announce%d:%s4:info%se" % (len(announce), announce, info)


def run_checks(host, port, torrent_path, user, password):
    c = Client(host, port, user, password)

    # The session id handshake.
    status, headers, _ = c.raw("POST", "/transmission/rpc", b'{"method":"session-get"}')
    check("a request without a session id gets 409", status == 409, status)
    sid = headers.get("x-transmission-session-id", "")
    check("the 409 carries X-Transmission-Session-Id", len(sid) >= 32, headers)
    status, _, _ = c.raw("POST", "/transmission/rpc", b'{"method":"session-get"}',
                         {"X-Transmission-Session-Id": "not" + sid})
    check("a wrong session id gets 409", status == 409, status)
    c.session_id = sid
    reply = c.call("session-get")
    check("session-get with the id answers", reply.get("result") == "success" and
          reply["arguments"].get("rpc-version") == 17, reply)

    # The password.
    if password is not None:
        status, headers, _ = c.raw("POST", "/transmission/rpc", b"{}", auth=False)
        check("no credentials get 401", status == 401, status)
        check("the 401 asks for Basic", "basic" in headers.get("www-authenticate", "").lower(),
              headers)
        bad = Client(host, port, user, password + "x")
        bad.session_id = sid
        held = {}

        def failing():
            start = time.monotonic()
            held["status"] = bad.post({"method": "session-get"})[0]
            held["end"] = time.monotonic()
            held["seconds"] = held["end"] - start

        t = threading.Thread(target=failing)
        t.start()
        time.sleep(0.2)  # the failing request is being held back by now
        good_status = c.post({"method": "session-get"})[0]
        good_end = time.monotonic()
        t.join(TIMEOUT)
        check("a wrong password gets 401", held.get("status") == 401, held)
        check("a failed login is held back about a second", held.get("seconds", 0) >= 0.9, held)
        check("a held-back login does not hold other clients",
              good_status == 200 and good_end < held.get("end", 0), (good_status, held))
        wrong_user = Client(host, port, user + "x", password)
        wrong_user.session_id = sid
        check("a wrong user gets 401", wrong_user.post({"method": "session-get"})[0] == 401)

    # The Host check against DNS rebinding.
    for name, host_header, want in [
        ("a foreign Host gets 421", "evil.example:9091", 421),
        ("a Host that only ends like ours gets 421", "localhost.evil.example", 421),
        ("Host localhost is taken", f"localhost:{port}", 200),
        ("Host 127.0.0.1 is taken", f"127.0.0.1:{port}", 200),
    ]:
        status, _, _ = c.post({"method": "session-get"}, host_header=host_header)
        check(name, status == want, status)

    # Bodies.
    big = json.dumps({"method": "session-get", "arguments": {"x": "a" * (1 << 20)}}).encode()
    status, _, _ = c.post(big)
    check("a JSON body above 1 MiB that is no torrent-add gets 413", status == 413, status)
    s = socket.create_connection((host, port), timeout=TIMEOUT)
    auth = f"Authorization: {c.auth}\r\n" if c.auth else ""
    s.sendall((f"POST /transmission/rpc HTTP/1.1\r\nHost: {host}:{port}\r\n{auth}"
               f"X-Transmission-Session-Id: {sid}\r\nContent-Length: {200 << 20}\r\n\r\n").encode())
    answer = s.recv(4096).decode(errors="replace")
    s.close()
    check("a Content-Length above the cap gets 413 before the body", " 413 " in answer.split("\r\n")[0],
          answer[:80])
    status, _, data = c.post(b"{not json")
    check("malformed JSON gets 400 with a result", status == 400 and
          json.loads(data).get("result", "success") != "success", (status, data))
    status, _, data = c.post(b"[1, 2]")
    check("a JSON array gets 400", status == 400, status)
    reply = c.call("no-such-method", tag=42)
    check("an unknown method gets the protocol's error", reply.get("result") ==
          "method name not recognized" and reply.get("tag") == 42, reply)
    reply = c.call("torrent-get", {"fields": "id"})
    check("bad arguments get an error result", reply.get("result") != "success", reply)
    reply = c.call("torrent-get", {"fields": ["id"], "ids": [{"a": 1}]})
    check("bad ids get an error result", reply.get("result") != "success", reply)

    # JSON-RPC 2.0.
    status, _, data = c.post({"jsonrpc": "2.0", "method": "session_get", "id": 7})
    reply = json.loads(data) if status == 200 else {}
    check("JSON-RPC 2.0 session_get, in snake_case", reply.get("id") == 7 and
          reply.get("result", {}).get("rpc_version") == 17, (status, data[:200]))
    status, _, data = c.post({"jsonrpc": "2.0", "method": "nothing", "id": "x"})
    reply = json.loads(data) if status == 200 else {}
    check("JSON-RPC 2.0 unknown method gets -32601",
          reply.get("error", {}).get("code") == -32601, data[:200])
    status, _, data = c.post({"jsonrpc": "2.0", "method": "session-stats"})
    check("a JSON-RPC notification gets 204", status == 204 and not data, (status, data))

    # Torrents.
    with open(torrent_path, "rb") as f:
        metainfo = base64.b64encode(f.read()).decode()
    reply = c.call("torrent-add", {"metainfo": metainfo, "paused": True})
    added = reply.get("arguments", {}).get("torrent-added", {})
    check("torrent-add with metainfo adds", reply.get("result") == "success" and "id" in added, reply)
    reply = c.call("torrent-add", {"metainfo": metainfo})
    check("the same torrent again is a duplicate",
          reply.get("arguments", {}).get("torrent-duplicate", {}).get("id") == added.get("id"), reply)
    fields = ["id", "hashString", "name", "status", "percentDone", "totalSize", "leftUntilDone",
              "rateDownload", "rateUpload", "eta", "uploadedEver", "downloadedEver", "uploadRatio",
              "peersConnected", "peers", "files", "fileStats", "trackers", "trackerStats",
              "downloadDir", "error", "errorString", "addedDate", "doneDate", "isFinished",
              "metadataPercentComplete", "magnetLink"]
    reply = c.call("torrent-get", {"fields": fields, "ids": [added.get("hashString", "")]})
    got = reply.get("arguments", {}).get("torrents", [])
    check("torrent-get by hash gives every common field",
          len(got) == 1 and all(f in got[0] for f in fields), got)
    status_now = got[0]["status"] if got else None
    deadline = time.monotonic() + TIMEOUT
    while status_now == 2 and time.monotonic() < deadline:  # its check pass first
        time.sleep(0.1)
        reply = c.call("torrent-get", {"fields": ["status"], "ids": [added.get("hashString", "")]})
        status_now = reply["arguments"]["torrents"][0]["status"]
    check("a paused add is stopped once checked", status_now == 0, status_now)
    if got:
        check("the magnet link names the hash", got[0]["hashString"] in got[0]["magnetLink"], got[0])
    reply = c.call("torrent-get", {"fields": ["id", "name"], "format": "table"})
    table = reply.get("arguments", {}).get("torrents", [])
    check("the table format starts with the field names", table and table[0] == ["id", "name"], table)
    reply = c.call("torrent-set", {"ids": [added.get("id")], "files-unwanted": [0]})
    check("torrent-set files-unwanted", reply.get("result") == "success", reply)
    reply = c.call("torrent-get", {"fields": ["fileStats"], "ids": added.get("id")})
    stats = reply["arguments"]["torrents"][0]["fileStats"] if reply["arguments"]["torrents"] else []
    check("the unwanted file reads as unwanted", stats and stats[0]["wanted"] is False, stats)
    reply = c.call("torrent-set", {"ids": [added.get("id")], "files-wanted": [99]})
    check("a file index out of range is refused", reply.get("result") != "success", reply)
    reply = c.call("torrent-set", {"ids": [added.get("id")], "downloadLimit": 7, "downloadLimited": True})
    reply = c.call("torrent-get", {"fields": ["downloadLimit", "downloadLimited"], "ids": added.get("id")})
    t0 = reply["arguments"]["torrents"][0]
    check("a torrent's own limit", t0["downloadLimit"] == 7 and t0["downloadLimited"], t0)
    reply = c.call("free-space", {"path": "/tmp"})
    check("free-space", reply.get("result") == "success" and
          reply["arguments"].get("size-bytes", -1) >= 0, reply)
    reply = c.call("port-test")
    check("port-test says it is not supported", "not supported" in reply.get("result", ""), reply)

    # filename as a local path and as an http URL (served here on loopback).
    reply = c.call("torrent-remove", {"ids": [added.get("id")]})
    reply = c.call("torrent-add", {"filename": torrent_path, "paused": True})
    check("torrent-add with a path", "torrent-added" in reply.get("arguments", {}), reply)
    c.call("torrent-remove", {"ids": [reply.get("arguments", {}).get("torrent-added", {}).get("id", 0)]})
    with open(torrent_path, "rb") as f:
        served = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200 if self.path == "/x.torrent" else 404)
            self.send_header("Content-Length", str(len(served)))
            self.end_headers()
            self.wfile.write(served)

        def log_message(self, *args):
            pass

    web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=web.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{web.server_address[1]}"
    reply = c.call("torrent-add", {"filename": url + "/x.torrent", "paused": True})
    from_url = reply.get("arguments", {}).get("torrent-added", {})
    check("torrent-add with a URL", from_url.get("hashString") == added.get("hashString"), reply)
    reply = c.call("torrent-add", {"filename": url + "/missing.torrent"})
    check("a URL that fails is told", "cannot fetch" in reply.get("result", ""), reply)
    web.shutdown()
    reply = c.call("torrent-add", {"filename": "/no/such/file.torrent"})
    check("a path that is not there is told", reply.get("result") != "success", reply)
    added = from_url

    # A body above 1 MiB is taken as a torrent-add with metainfo.
    large = base64.b64encode(big_torrent(80000)).decode()
    reply = c.call("torrent-add", {"metainfo": large, "paused": True})
    check("a torrent-add body above 1 MiB is taken",
          "torrent-added" in reply.get("arguments", {}), str(reply)[:200])
    big_id = reply.get("arguments", {}).get("torrent-added", {}).get("id")

    status, _, data = c.post({"jsonrpc": "2.0", "method": "torrent_get", "id": 8,
                              "params": {"fields": ["id", "hash_string", "percent_done"],
                                         "ids": "recently_active"}})
    reply = json.loads(data) if status == 200 else {}
    got = reply.get("result", {}).get("torrents", [])
    check("JSON-RPC 2.0 torrent_get takes and gives snake_case names",
          got and set(got[0]) == {"id", "hash_string", "percent_done"} and
          "removed" in reply.get("result", {}), data[:300])

    reply = c.call("torrent-remove", {"ids": [i for i in (added.get("id"), big_id) if i]})
    check("torrent-remove", reply.get("result") == "success", reply)
    reply = c.call("torrent-get", {"fields": ["id"], "ids": "recently-active"})
    removed = reply.get("arguments", {}).get("removed", [])
    check("recently-active lists the removed ids", added.get("id") in removed, reply)

    # The web page.
    status, headers, data = c.raw("GET", "/")
    check("GET / is the web page", status == 200 and b"<html" in data and
          headers.get("content-type", "").startswith("text/html"), status)
    status, _, data = c.raw("GET", "/web/app.js")
    check("GET /web/app.js", status == 200 and b"transmission/rpc" in data, status)
    check("GET /web/../etc/passwd is not found", c.raw("GET", "/web/../etc/passwd")[0] == 404)
    if password is not None:
        check("the web page needs the password too", c.raw("GET", "/", auth=False)[0] == 401)


def main():
    if len(sys.argv) not in (5, 7) or sys.argv[1] != "check":
        print(__doc__)
        return 2
    host, port, torrent = sys.argv[2], int(sys.argv[3]), sys.argv[4]
    user, password = (sys.argv[5], sys.argv[6]) if len(sys.argv) == 7 else (None, None)
    run_checks(host, port, torrent, user, password)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
