# The reference for bench_details_pieces: python3-libtorrent's torrent status
# with its piece bitfield (query_pieces) for a paused torrent of 100 000
# pieces, and without it, microseconds a call. The torrent's hashes are made
# up and its data absent: nothing is read or sent.
import os, sys, tempfile, time
import libtorrent as lt

n = 100000
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
info = {b'name': b'big', b'piece length': 16384, b'length': n * 16384,
        b'pieces': os.urandom(20) * n}
ses = lt.session({'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False,
                  'enable_natpmp': False, 'listen_interfaces': '127.0.0.1:0', 'alert_mask': 0})
p = lt.add_torrent_params()
p.ti = lt.torrent_info(lt.bencode({b'info': info}))
p.save_path = tempfile.mkdtemp()
p.flags = lt.torrent_flags.paused
h = ses.add_torrent(p)
for name, flags in (('status with pieces', lt.status_flags_t.query_pieces), ('status alone', 0)):
    t0 = time.perf_counter()
    for _ in range(rounds):
        s = h.status(flags)
    print('%-22s %8.1f us' % (name, (time.perf_counter() - t0) / rounds * 1e6))
os.rmdir(p.save_path)
