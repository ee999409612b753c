# A python3-libtorrent downloader for bench/seed_to_libtorrent.sh: connects
# to one seed and prints, in seconds since its session started, when the
# seed's handshake came ("handshake"), its unchoke ("unchoke"), the first
# piece message ("first-piece") and the end of the download ("finished").
# Ends when finished or after --timeout seconds (exit status 1).
import argparse, sys, time
import libtorrent as lt

p = argparse.ArgumentParser()
p.add_argument('--torrent', required=True)
p.add_argument('--save', required=True)
p.add_argument('--listen', required=True)   # address:port
p.add_argument('--connect', required=True)  # address:port
p.add_argument('--timeout', type=float, default=600)
a = p.parse_args()

start = time.time()
ses = lt.session({
    'listen_interfaces': a.listen,
    'outgoing_interfaces': a.listen.rsplit(':', 1)[0],
    'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
    'out_enc_policy': 2, 'in_enc_policy': 1,
    'enable_outgoing_utp': False, 'enable_incoming_utp': False,
    # The wire log of the peer, until its first piece message.
    'alert_mask': lt.alert.category_t.peer_log_notification,
})
h = ses.add_torrent({'ti': lt.torrent_info(a.torrent), 'save_path': a.save})
host, port = a.connect.rsplit(':', 1)
h.connect_peer((host, int(port)))

seen = {}
def mark(name):
    if name not in seen:
        seen[name] = time.time() - start
        print('%s %.3f' % (name, seen[name]), flush=True)

while time.time() - start < a.timeout:
    if 'first-piece' not in seen:
        ses.wait_for_alert(5)
        for al in ses.pop_alerts():
            if not isinstance(al, lt.peer_log_alert):
                continue
            m = al.message()
            if '<== HANDSHAKE' in m:
                mark('handshake')
            elif '<== UNCHOKE' in m:
                mark('unchoke')
            elif '<== PIECE' in m:
                mark('first-piece')
                ses.apply_settings({'alert_mask': 0})
    else:
        time.sleep(0.01)
    if h.status().is_seeding:
        mark('finished')
        sys.exit(0)
    if 'handshake' not in seen and h.status().num_peers == 0 and time.time() - start > 1:
        h.connect_peer((host, int(port)))
sys.exit(1)
