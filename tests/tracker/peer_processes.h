#pragma once

// Outside BitTorrent clients for the tracker tests: a libtorrent script run
// by /usr/bin/python3 (which can import Debian's python3-libtorrent), and
// helpers to start and end processes by their pid.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/socket.h"
#include "tracker_fixtures.h"

extern char** environ;

// Makes the torrent, then seeds it; prints what the tracker said.
inline const char* const seeder_script = R"(
import os, sys, time
import libtorrent as lt
mode, tracker, data, torrent_path, interface, stop_file = sys.argv[1:7]
if mode == 'seed':
    fs = lt.file_storage()
    lt.add_files(fs, data)
    # v1 only: Transmission 3 reads no hybrid torrents.
    t = lt.create_torrent(fs, 32768, flags=lt.create_torrent.v1_only)
    t.add_tracker(tracker)
    lt.set_piece_hashes(t, os.path.dirname(data))
    with open(torrent_path + '.tmp', 'wb') as f:
        f.write(lt.bencode(t.generate()))
    os.rename(torrent_path + '.tmp', torrent_path)
ses = lt.session({'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False,
                  'enable_natpmp': False, 'listen_interfaces': interface,
                  'enable_outgoing_utp': False, 'enable_incoming_utp': False,
                  'alert_mask': lt.alert.category_t.all_categories})
h = ses.add_torrent({'ti': lt.torrent_info(torrent_path), 'save_path': os.path.dirname(data)})
scraped = False
connected = False
next_announce = time.time() + 2
end = time.time() + 150
while time.time() < end and not os.path.exists(stop_file):
    for a in ses.pop_alerts():
        if isinstance(a, lt.tracker_reply_alert):
            print('announced peers=%d' % a.num_peers, flush=True)
            if not scraped:
                h.scrape_tracker()
                scraped = True
        elif isinstance(a, lt.scrape_reply_alert):
            print('scrape complete=%d incomplete=%d' % (a.complete, a.incomplete), flush=True)
        elif isinstance(a, (lt.tracker_error_alert, lt.scrape_failed_alert)):
            print('tracker error: %s' % a.message(), flush=True)
        elif isinstance(a, lt.peer_connect_alert):
            print('peer connected', flush=True)
            connected = True
        elif isinstance(a, lt.torrent_finished_alert) and mode == 'leech':
            print('complete', flush=True)
    # Transmission does not connect to loopback peers itself; the seeder asks
    # the tracker again until it learns the leecher's address and connects.
    if mode == 'seed' and not connected and time.time() > next_announce:
        h.force_reannounce()
        next_announce = time.time() + 2
    time.sleep(0.2)
print('uploaded=%d' % h.status().all_time_upload, flush=True)
)";

inline pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline void stop(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; i++) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline int free_port(const char* ip, int type) {
    Csocket s;
    s.open(type);
    s.bind(dotted(ip), 0);
    return ntohs(s.local_address().sin_port);
}
