// The engine (Cserver) downloading one or more torrents under rate limits,
// for bench/rate_limit.sh. Once every torrent has received its first
// megabyte it prints, for each one-second window, the bytes each torrent
// received in it ("window N BYTES..."), then "average BYTES_PER_SECOND..."
// over all the windows.
//
//   bench_rate_limit_engine --dir DIR --bind ADDRESS --port N
//                           [--download-rate N] [--seconds S]
//                           (--torrent FILE --data PATH [--limit N]
//                            [--peer ADDRESS:PORT]...)...
//
// --limit and --peer belong to the --torrent before them.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/server.h"

namespace {

// Runs the engine on its own thread and samples each torrent's count of downloaded bytes once a
// second, printing the differences. Arguments are gathered into one record per torrent, then each
// torrent is added and given its limit and peers under the engine's lock. Measuring starts when
// all of them are under way, so connecting and the first megabyte are left out of the figures. The
// output columns follow the order of the torrents on the command line.
struct Ctorrent_arguments {
    // The option parser fills this record by position, so the order of the members matters.
    std::string file;
    std::string data;
    int limit = 0;
    std::vector<std::string> peers;
};

} // namespace

int main(int argc, char** argv) {
    std::string dir = ".", bind = "127.0.0.1";
    int port = 6881;
    int download_rate = 0;
    int seconds = 20;
    std::vector<Ctorrent_arguments> wanted;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--dir")
            dir = next();
        else if (a == "--bind")
            bind = next();
        else if (a == "--port")
            port = std::atoi(next().c_str());
        else if (a == "--download-rate")
            download_rate = std::atoi(next().c_str());
        else if (a == "--seconds")
            seconds = std::atoi(next().c_str());
        else if (a == "--torrent")
            wanted.push_back({next(), {}, 0, {}});
        else if (a == "--data" && !wanted.empty())
            wanted.back().data = next();
        else if (a == "--limit" && !wanted.empty())
            wanted.back().limit = std::atoi(next().c_str());
        else if (a == "--peer" && !wanted.empty())
            wanted.back().peers.push_back(next());
        else {
            // An option for a single torrent also ends up here when no --torrent came before it,
            // since there is no record to put it in.
            std::fprintf(stderr, "bench_rate_limit_engine: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    Cserver server;
    server.dir(dir);
    server.bind_address(Cnet_address::v4(inet_addr(bind.c_str()), 0));
    server.peer_port(port);
    server.tracker_port(port + 1);
    server.admin_port(port + 2);
    server.download_rate(download_rate);
    std::thread engine([&] { server.run(); });
    for (int i = 0; i < 3000 && !server.running() && !server.ended(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Runs f under the engine's lock and hands back its result, so f must return a value.
    auto locked = [&](auto f) {
        server.lock();
        auto r = f();
        server.unlock();
        return r;
    };
    // Plain pointers into the server's list, which keeps ownership; they hold only as long as no
    // torrent is closed.
    std::vector<Ctorrent*> torrents;
    for (const Ctorrent_arguments& w : wanted) {
        Cbuffer metainfo;
        // read_file returns true on failure, and in that case add_torrent is not tried.
        if (metainfo.read_file(w.file) || server.add_torrent(metainfo, w.data) != Cserver::added) {
            std::fprintf(stderr, "bench_rate_limit_engine: %s was not added\n", w.file.c_str());
            server.stop();
            // The thread must be joined before returning, because destroying a joinable
            // std::thread terminates the program.
            engine.join();
            return 1;
        }
        locked([&] {
            Ctorrent* t = server.torrents().front().get(); // newest first
            // Set in the same hold of the lock as the peers below and ahead of them, so the limit
            // is in place before the engine sees those peers.
            t->download_limit = w.limit;
            for (const std::string& p : w.peers) {
                size_t colon = p.rfind(':');
                t->add_new_peer(inet_addr(p.substr(0, colon).c_str()),
                                htons(uint16_t(std::atoi(p.c_str() + colon + 1))));
            }
            torrents.push_back(t);
            return 0;
        });
    }
    // Copies all counters in one hold of the lock, so the numbers of one sample belong to the same
    // moment and can be compared between torrents.
    auto bytes = [&] {
        return locked([&] {
            std::vector<int64_t> v;
            for (Ctorrent* t : torrents)
                v.push_back(t->downloaded);
            return v;
        });
    };
    // Under way: every torrent has its first megabyte (60 s at most).
    auto begun = std::chrono::steady_clock::now();
    for (;;) {
        // With no torrents given this stays true and the wait ends at once.
        bool all = true;
        for (int64_t b : bytes())
            all = all && b >= (1 << 20);
        if (all)
            break;
        // One deadline for all torrents together: a single slow one ends the run.
        if (std::chrono::steady_clock::now() - begun > std::chrono::seconds(60)) {
            std::fprintf(stderr, "bench_rate_limit_engine: the download did not start\n");
            server.stop();
            engine.join();
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The baseline for the averages; last moves on with every window while first stays.
    std::vector<int64_t> first = bytes();
    std::vector<int64_t> last = first;
    auto start = std::chrono::steady_clock::now();
    for (int w = 1; w <= seconds; w++) {
        // Sleeps until a fixed point counted from the start, so the time spent sampling and
        // printing does not add up: window 3 ends 3 s after the start even if window 2 was printed
        // late.
        std::this_thread::sleep_until(start + std::chrono::seconds(w));
        std::vector<int64_t> now = bytes();
        // Prints what was gained since the previous sample: 5000000 then 5300000 bytes gives
        // 300000.
        std::printf("window %d", w);
        for (size_t i = 0; i < now.size(); i++)
            std::printf(" %lld", static_cast<long long>(now[i] - last[i]));
        std::printf("\n");
        // Lets a reader on a pipe see each window as it ends.
        std::fflush(stdout);
        last = now;
    }
    std::printf("average");
    // The total gain over the whole time, so 6000000 bytes in 20 s prints 300000.
    for (size_t i = 0; i < last.size(); i++)
        std::printf(" %.0f", double(last[i] - first[i]) / seconds);
    std::printf("\n");
    server.stop();
    engine.join();
    return 0;
}
