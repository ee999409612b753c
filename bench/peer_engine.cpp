// The engine (Cserver) with one torrent, for the peer wire benchmark script
// bench/peer_download.sh: downloads or seeds one torrent on its own loopback
// address and reports when the check has ended ("ready") and when the
// download is complete ("complete SECONDS", timed from "ready"), and when
// seeding, when the first and the last of one torrent's worth of piece bytes
// went out ("uploaded FIRST ALL", from "ready"). The peers
// given are filed with the torrent before its check ends.
//
//   bench_peer_engine --dir DIR --bind ADDRESS --port N --torrent FILE
//                     --data PATH [--peer ADDRESS:PORT]... [--exit-when-complete]
//                     [--timeout SECONDS] [--encryption plain|prefer|require]
//
// Without --exit-when-complete it runs until its standard input closes or
// the timeout passes.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "engine/server.h"

int main(int argc, char** argv) {
    std::string dir = ".", bind = "127.0.0.1", torrent_file, data;
    int port = 6881;
    double timeout = 600;
    bool exit_when_complete = false;
    std::vector<std::string> peers;
    int encryption = encryption_prefer;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--dir")
            dir = next();
        else if (a == "--bind")
            bind = next();
        else if (a == "--port")
            port = std::atoi(next().c_str());
        else if (a == "--torrent")
            torrent_file = next();
        else if (a == "--data")
            data = next();
        else if (a == "--peer")
            peers.push_back(next());
        else if (a == "--timeout")
            timeout = std::atof(next().c_str());
        else if (a == "--exit-when-complete")
            exit_when_complete = true;
        else if (a == "--encryption")
            encryption = encryption_from_name(next());
        else {
            std::fprintf(stderr, "bench_peer_engine: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    Cbuffer metainfo;
    if (metainfo.read_file(torrent_file)) {
        std::fprintf(stderr, "bench_peer_engine: cannot read %s\n", torrent_file.c_str());
        return 2;
    }
    Cserver server;
    server.dir(dir);
    server.bind_ipa(inet_addr(bind.c_str()));
    server.peer_port(port);
    server.tracker_port(port + 1);
    server.admin_port(port + 2);
    server.encryption(encryption);
    std::thread engine([&] { server.run(); });
    // Operations are refused until the loop runs.
    for (int i = 0; i < 3000 && !server.running() && !server.ended(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (server.add_torrent(metainfo, data) != Cserver::added) {
        std::fprintf(stderr, "bench_peer_engine: the torrent was not added\n");
        server.stop();
        engine.join();
        return 1;
    }
    auto started = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    Ctorrent* t = nullptr;
    auto locked = [&](auto f) {
        server.lock();
        auto r = f();
        server.unlock();
        return r;
    };
    // The peers are filed while the check pass still runs (the loop does not
    // sleep then), so the links open in the pass that ends the check, as
    // for the known peers of a saved torrent.
    locked([&] {
        t = server.torrents().front().get();
        for (const std::string& p : peers) {
            size_t colon = p.rfind(':');
            t->add_new_peer(inet_addr(p.substr(0, colon).c_str()),
                            htons(uint16_t(std::atoi(p.c_str() + colon + 1))));
        }
        return 0;
    });
    while (locked([&] { return t->checking(); }) && seconds() < timeout)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = std::chrono::steady_clock::now();
    std::printf("ready %d\n", server.bound_peer_port());
    std::fflush(stdout);
    bool complete = false;
    // Seeding: when the first piece byte went out (after the choke step that
    // unchoked the downloader) and when a whole torrent's worth had gone.
    double first_upload = -1, all_uploaded = -1;
    while (seconds() < timeout) {
        int64_t uploaded = locked([&] { return t->uploaded; });
        if (first_upload < 0 && uploaded > 0)
            first_upload = seconds();
        if (all_uploaded < 0 && uploaded >= t->size) {
            all_uploaded = seconds();
            std::printf("uploaded %.3f %.3f\n", first_upload, all_uploaded);
            std::fflush(stdout);
        }
        if (!complete && locked([&] { return t->left == 0; })) {
            complete = true;
            std::printf("complete %.3f\n", seconds());
            std::fflush(stdout);
            if (exit_when_complete)
                break;
        }
        pollfd p{0, POLLIN, 0};
        if (!exit_when_complete && poll(&p, 1, 0) > 0) {
            char c;
            if (read(0, &c, 1) <= 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.stop();
    engine.join();
    return complete ? 0 : 1;
}
