# A seeding peer for scripts/screenshot.sh: python3-libtorrent on 127.0.0.2,
# announcing to the given tracker, with DHT, local discovery and port mapping
# off. It seeds the torrents given (FILE.torrent:DATA_FOLDER ...) slowly, so
# the picture catches a transfer under way, and ends by itself.
#   /usr/bin/python3 scripts/screenshot_peer.py SECONDS RATE TORRENT:FOLDER...
import sys
import time

import libtorrent as lt

seconds, rate = int(sys.argv[1]), int(sys.argv[2])
session = lt.session({
    # Its own loopback address: the tracker lists one peer per address.
    "listen_interfaces": "127.0.0.2:0",
    "outgoing_interfaces": "127.0.0.2",
    "enable_dht": False,
    "enable_lsd": False,
    "enable_upnp": False,
    "enable_natpmp": False,
    "allow_multiple_connections_per_ip": True,
    "upload_rate_limit": rate,
    "alert_mask": 0,
})
# Peers on loopback count as local, which libtorrent does not limit by default.
local = session.get_peer_class(lt.session.local_peer_class_id)
local["upload_limit"] = rate
session.set_peer_class(lt.session.local_peer_class_id, local)
for pair in sys.argv[3:]:
    torrent, folder = pair.rsplit(":", 1)
    session.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder})
deadline = time.time() + seconds
while time.time() < deadline:
    time.sleep(0.2)
