# A python3-libtorrent peer for the peer wire tests: seeds or downloads one
# torrent on its own loopback address, with DHT, local discovery, port
# mapping off, and encryption as --encryption says. Prints one status line a second
# ("state progress peers uploaded downloaded") and "finished SECONDS" once
# complete; ends when its standard input closes (or, with --exit-on-finish,
# once complete) or after --timeout seconds. The lines "choke" and "unchoke"
# on its standard input take every upload slot away and give them back.
import argparse, os, select, sys, time
import libtorrent as lt

p = argparse.ArgumentParser()
p.add_argument('--torrent', required=True)         # a .torrent, or a magnet link
p.add_argument('--save', required=True)
p.add_argument('--listen', required=True)          # address:port
p.add_argument('--connect', action='append', default=[])  # address:port
p.add_argument('--seed-mode', action='store_true')
p.add_argument('--timeout', type=float, default=600)
p.add_argument('--upload-limit', type=int, default=0)
# Rate limits hold for peers on loopback too (libtorrent exempts them).
p.add_argument('--limit-local', action='store_true')
p.add_argument('--debug', action='store_true')
p.add_argument('--exit-on-finish', action='store_true')
# Local discovery on (the test runs in a network namespace of its own).
p.add_argument('--lsd', action='store_true')
# forced: every link encrypted with RC4, both ways; plain: encrypted
# handshakes refused both ways. By default as below.
p.add_argument('--encryption', choices=['forced', 'plain'])
a = p.parse_args()

settings = {
    'listen_interfaces': a.listen,
    'outgoing_interfaces': a.listen.rsplit(':', 1)[0],
    'enable_dht': False, 'enable_lsd': a.lsd, 'enable_upnp': False, 'enable_natpmp': False,
    # Plain outgoing handshakes; incoming ones may be either.
    'out_enc_policy': 2, 'in_enc_policy': 1,
    'allow_multiple_connections_per_ip': True,
    'enable_outgoing_utp': False, 'enable_incoming_utp': False,
    'alert_mask': lt.alert.category_t.all_categories if a.debug else 0,
    'upload_rate_limit': a.upload_limit,
    'download_rate_limit': 0,
    'connections_limit': 200,
    'unchoke_slots_limit': 16,
}
if a.encryption == 'forced':
    # pe_forced both ways, pe_rc4 only.
    settings.update({'out_enc_policy': 0, 'in_enc_policy': 0, 'allowed_enc_level': 2,
                     'prefer_rc4': True})
elif a.encryption == 'plain':
    settings.update({'out_enc_policy': 2, 'in_enc_policy': 2})
ses = lt.session(settings)
if a.limit_local:
    f = lt.ip_filter()
    f.add_rule('0.0.0.0', '255.255.255.255', 1 << lt.session.global_peer_class_id)
    ses.set_peer_class_filter(f)
if a.torrent.startswith('magnet:'):
    # Known by its info hash alone: the metadata comes from the peers, and
    # "metadata" is printed once it is in.
    params = lt.parse_magnet_uri(a.torrent)
    params.save_path = a.save
else:
    params = {'ti': lt.torrent_info(a.torrent), 'save_path': a.save}
    if a.seed_mode:
        params['flags'] = lt.torrent_flags.seed_mode
h = ses.add_torrent(params)
had_metadata = h.status().has_metadata
for c in a.connect:
    host, port = c.rsplit(':', 1)
    h.connect_peer((host, int(port)))
# Peers that connect while the torrent checks its files are turned away:
# announce readiness only once the check is over.
checking = (lt.torrent_status.checking_files, lt.torrent_status.checking_resume_data)
ready_wait = time.time()
while h.status().state in checking and time.time() - ready_wait < 120:
    time.sleep(0.05)
print('ready', ses.listen_port(), flush=True)

start = time.time()
finished = False
while time.time() - start < a.timeout:
    if a.exit_on_finish:
        # Polled finely: the finish time is what a benchmark reads.
        time.sleep(0.02)
    else:
        r, _, _ = select.select([sys.stdin], [], [], 0.5)
        if r:
            line = sys.stdin.readline()
            if not line:
                break
            if line.strip() in ('choke', 'unchoke'):
                ses.apply_settings({'unchoke_slots_limit': 0 if line.strip() == 'choke' else 16})
                print(line.strip(), flush=True)
    if a.debug:
        for al in ses.pop_alerts():
            print('alert', al.message(), flush=True)
    s = h.status()
    if s.has_metadata and not had_metadata:
        had_metadata = True
        print('metadata', flush=True)
    if not a.exit_on_finish or s.is_seeding:
        print('status', int(s.state), '%.4f' % s.progress, s.num_peers, s.total_payload_upload,
              s.total_payload_download, flush=True)
    if not finished and s.is_seeding:
        finished = True
        print('finished %.3f' % (time.time() - start), flush=True)
        if a.exit_on_finish:
            break
    for c in a.connect:
        if s.num_peers == 0:
            host, port = c.rsplit(':', 1)
            h.connect_peer((host, int(port)))
