# A small Mainline DHT of python3-libtorrent nodes on loopback, for the DHT
# tests and benchmark: --nodes sessions, each on its own address from
# --first (127.0.N.M, M counting up) at --port, bootstrapping from each
# other and from --bootstrap. With --seed TORRENT --seed-dir DIR one more
# session seeds that torrent, announced on the DHT alone; with --download
# MAGNET --download-dir DIR one more downloads a magnet link found through
# the DHT alone. Local discovery, port mapping, uTP and trackers play no
# part. Prints "ready ADDRESS..." (the nodes' addresses) once started,
# "nodes N" (the smallest routing table) every second, "peers N" once the
# downloader knows peers, "finished SECONDS" when its download is whole;
# "lookup HASH" on its standard input times a lookup from a fresh session
# (see below). Ends when its standard input closes or after --timeout
# seconds (or, with --no-stdin, when it is killed).
import argparse, os, select, sys, time
import libtorrent as lt

p = argparse.ArgumentParser()
p.add_argument('--nodes', type=int, default=6)
p.add_argument('--first', default='127.0.50.10')
p.add_argument('--port', type=int, default=6881)
p.add_argument('--bootstrap', action='append', default=[])
p.add_argument('--seed', default='')       # a .torrent
p.add_argument('--seed-dir', default='')   # its data's folder
p.add_argument('--download', default='')   # a magnet link
p.add_argument('--download-dir', default='')
p.add_argument('--timeout', type=float, default=300)
# Without it the script ends when its standard input closes.
p.add_argument('--no-stdin', action='store_true')
a = p.parse_args()

prefix, last = a.first.rsplit('.', 1)
addresses = ['%s.%d' % (prefix, int(last) + i) for i in range(a.nodes + 3)]
node_addrs = addresses[:a.nodes]
bootstrap = ','.join(['%s:%d' % (x, a.port) for x in node_addrs] + a.bootstrap)


def session(address, mask=0):
    s = lt.session({
        'listen_interfaces': '%s:%d' % (address, a.port),
        'outgoing_interfaces': address,
        'enable_dht': True, 'dht_bootstrap_nodes': bootstrap,
        'dht_restrict_routing_ips': False, 'dht_restrict_search_ips': False,
        'dht_ignore_dark_internet': False, 'dht_enforce_node_id': False,
        'dht_prefer_verified_node_ids': False,
        'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
        'enable_outgoing_utp': False, 'enable_incoming_utp': False,
        'out_enc_policy': 2, 'in_enc_policy': 1,
        'allow_multiple_connections_per_ip': True,
        'alert_mask': mask,
    })
    return s


nodes = [session(x) for x in node_addrs]
print('ready', ' '.join('%s:%d' % (x, a.port) for x in node_addrs), flush=True)

seed = None
if a.seed:
    seed = session(addresses[a.nodes])
    seed.add_torrent({'ti': lt.torrent_info(a.seed), 'save_path': a.seed_dir,
                      'flags': lt.torrent_flags.seed_mode})

down = None
handle = None
if a.download:
    down = session(addresses[a.nodes + 1])
    params = lt.parse_magnet_uri(a.download)
    params.save_path = a.download_dir
    handle = down.add_torrent(params)



def messages_out(ses):
    ses.post_session_stats()
    end = time.time() + 5
    while time.time() < end:
        ses.wait_for_alert(100)
        for al in ses.pop_alerts():
            if isinstance(al, lt.session_stats_alert):
                return al.values['dht.dht_messages_out']
    return -1


# "lookup HASH" on standard input: a fresh session on the next address
# joins (until it knows 8 nodes, 20 s at most) and looks up the peers of
# HASH: "theirs JOIN DONE PEERS DATAGRAMS" (the datagrams of the lookup).
lookups = 0


def lookup(hash_hex):
    global lookups
    address = '%s.%d' % (prefix, int(last) + a.nodes + 3 + lookups)
    lookups += 1
    ses = session(address, lt.alert.category_t.dht_operation_notification |
                  lt.alert.category_t.stats_notification)
    t0 = time.time()
    while ses.status().dht_nodes < 8 and time.time() - t0 < 20:
        time.sleep(0.02)
    join = time.time() - t0
    before = messages_out(ses)
    t1 = time.time()
    ses.dht_get_peers(lt.sha1_hash(bytes.fromhex(hash_hex)))
    done, peers = -1, 0
    while time.time() - t1 < 90 and done < 0:
        ses.wait_for_alert(50)
        for al in ses.pop_alerts():
            if isinstance(al, lt.dht_get_peers_reply_alert):
                done, peers = time.time() - t1, al.num_peers()
    print('theirs %.3f %.3f %d %d' % (join, done, peers, messages_out(ses) - before), flush=True)
    del ses


start = time.time()
finished = False
told_peers = False
last_tick = 0
while time.time() - start < a.timeout:
    if a.no_stdin:
        time.sleep(0.1)
    else:
        r, _, _ = select.select([sys.stdin], [], [], 0.1)
        if r:
            line = sys.stdin.readline()
            if not line:
                break
            if line.startswith('lookup '):
                lookup(line.split()[1])
    now = time.time()
    if now - last_tick >= 1:
        last_tick = now
        sizes = [s.status().dht_nodes for s in nodes]
        print('nodes', min(sizes), flush=True)
        if seed:
            # Announced again every second until the downloader is done: a
            # node joining late is told too.
            for h in seed.get_torrents():
                h.force_dht_announce()
    if handle is not None:
        st = handle.status()
        if st.num_peers > 0 and not told_peers:
            told_peers = True
            print('peers', st.num_peers, flush=True)
        if not finished and st.is_seeding:
            finished = True
            print('finished %.2f' % (now - start), flush=True)
