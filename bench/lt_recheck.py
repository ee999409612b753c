# python3-libtorrent's check of data already on disk: adds the torrent with
# no resume data (so every piece is hashed) and waits for the check to end.
# Prints "pieces: HELD/COUNT" like zev verify.
# Usage: lt_recheck.py FILE.torrent SAVE_DIR HASHING_THREADS
import sys, time
import libtorrent as lt

torrent, save, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
s = lt.session({
    'listen_interfaces': '127.0.0.1:0',
    'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
    'hashing_threads': threads,
    'alert_mask': lt.alert.category_t.status_notification | lt.alert.category_t.error_notification,
})
p = lt.add_torrent_params()
p.ti = lt.torrent_info(torrent)
p.save_path = save
p.flags &= ~(lt.torrent_flags.auto_managed | lt.torrent_flags.paused)
p.flags |= lt.torrent_flags.upload_mode
h = s.add_torrent(p)
deadline = time.monotonic() + 600
done = False
while not done and time.monotonic() < deadline:
    s.wait_for_alert(1000)
    for a in s.pop_alerts():
        if isinstance(a, lt.torrent_checked_alert):
            done = True
        elif isinstance(a, lt.torrent_error_alert):
            print('error:', a.message(), file=sys.stderr)
            sys.exit(2)
st = h.status(lt.status_flags_t.query_pieces)
print('pieces: %d/%d' % (sum(1 for b in st.pieces if b), p.ti.num_pieces()))
sys.exit(0 if done else 2)
