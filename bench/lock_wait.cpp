// How long the interface thread waits for the engine: the engine (Cserver)
// downloads one torrent from the given peers, then the torrent is closed and
// opened again over its complete data, which runs a hashing check pass. A
// thread polls get_status every few milliseconds as the front end does (its
// visible refresh asks for trackers and peers) and records how long each call
// took; the operations (open, close) are timed as well. Used by
// bench/lock_wait.sh.
//
//   bench_lock_wait --dir DIR --bind ADDRESS --port N --torrent FILE --data PATH
//                   --peer ADDRESS:PORT [--poll-ms N] [--timeout SECONDS]
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/server.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Measures lock waits with three threads: one runs the engine, one polls its status, and the main
// thread drives a download, a close and a reopen. The atomic phase number selects which Cphase a
// duration is filed in, and the mutex m guards those records. Durations are in milliseconds, while
// the moments they are filed under are seconds since the engine thread was started. The records
// are printed after the poller has been joined.
double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// The calls' durations of one phase, in milliseconds, and when the longest
// one began (seconds from the start).
struct Cphase {
    std::vector<double> calls;
    // Below any real duration, so the first call is taken as the longest even if it measures 0.
    double longest = -1;
    double longest_at = 0;
    void add(double ms, double at) {
        // Strictly greater, so of equally long calls the earliest keeps its time.
        if (ms > longest) {
            longest = ms;
            longest_at = at;
        }
        calls.push_back(ms);
    }
    void print(const char* name) const {
        // Sorts a copy, leaving calls in the order they were made.
        std::vector<double> v = calls;
        std::sort(v.begin(), v.end());
        // Takes the element at 99% of the count: index 198 of 200 calls, but index 9 of 10, which
        // is the maximum. With no calls the row shows zeros.
        double p99 = v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
        double p50 = v.empty() ? 0 : v[v.size() / 2];
        std::printf("| %-10s | %7zu | %8.3f | %8.3f | %9.3f | %8.2f |\n", name, v.size(), p50, p99,
                    v.empty() ? 0.0 : v.back(), longest_at);
    }
};

} // namespace

int main(int argc, char** argv) {
    std::string dir = ".", bind = "127.0.0.1", torrent_file, data;
    int port = 6881, poll_ms = 5;
    double timeout = 900;
    std::vector<std::string> peers;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Consumes the following argument by advancing i; an option at the very end gets an empty
        // string, which the numeric options turn into 0.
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
        else if (a == "--poll-ms")
            poll_ms = std::atoi(next().c_str());
        else if (a == "--timeout")
            timeout = std::atof(next().c_str());
        else {
            std::fprintf(stderr, "bench_lock_wait: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    Cbuffer metainfo;
    // read_file returns true on failure.
    if (metainfo.read_file(torrent_file)) {
        std::fprintf(stderr, "bench_lock_wait: cannot read %s\n", torrent_file.c_str());
        return 2;
    }
    Cserver server;
    server.dir(dir);
    server.bind_address(Cnet_address::v4(inet_addr(bind.c_str()), 0));
    server.peer_port(port);
    // The engine takes three consecutive ports, so several instances on one address need bases at
    // least 3 apart.
    server.tracker_port(port + 1);
    server.admin_port(port + 2);
    std::thread engine([&] { server.run(); });
    auto begin = clock_type::now();
    auto seconds = [&] { return ms_since(begin) / 1000; };
    // Operations should meet a running loop; after 30 s the run goes on regardless, and a refused
    // open then ends it as not complete.
    while (!server.running() && seconds() < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // 0 downloading, 1 checking, 2 done.
    std::atomic<int> phase{0};
    std::mutex m;
    Cphase polls[2], locks[2];
    std::thread poller([&] {
        while (phase < 2) {
            int p = phase;
            auto t0 = clock_type::now();
            // Called without holding m, so waiting for the records is not counted as waiting for
            // the engine.
            Cbuffer b = server.get_status(dump_trackers | dump_peers);
            double d = ms_since(t0);
            {
                std::lock_guard<std::mutex> g(m);
                // Subtracting the duration turns the end into the start: a 500 ms call that ends
                // at 12.5 s is filed at 12.0 s.
                polls[p].add(d, ms_since(begin) / 1000 - d / 1000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
        }
    });
    // Reads through the lock, timing the wait for it.
    auto locked = [&](auto f) {
        int p = std::min<int>(phase, 1);
        auto t0 = clock_type::now();
        server.lock();
        // Taken before f runs, so the time the lock is held here does not count.
        double d = ms_since(t0);
        auto r = f();
        server.unlock();
        // m is taken only after the engine's lock is released, so this thread never holds both.
        std::lock_guard<std::mutex> g(m);
        locks[p].add(d, ms_since(begin) / 1000 - d / 1000);
        return r;
    };

    std::vector<std::pair<const char*, double>> operations;
    auto timed = [&](const char* name, auto f) {
        auto t0 = clock_type::now();
        auto r = f();
        operations.push_back({name, ms_since(t0)});
        return r;
    };
    // Stays 1 unless the final check finds nothing left, so a failed open also gives a failing
    // exit code.
    int result = 1;
    std::string info_hash;
    auto torrent_state = [&] {
        return locked([&] {
            for (const auto& t : server.torrents())
                if (t->info_hash == info_hash)
                    return std::pair<bool, int64_t>(t->checking(), t->left);
            // A left of -1 marks a torrent that is not in the list, so that its absence cannot
            // pass for completion.
            return std::pair<bool, int64_t>(false, -1);
        });
    };
    // Opens the torrent and files its peers; used for both the download and the reopening, so
    // "open" appears twice among the operations.
    auto add = [&] {
        if (timed("open", [&] { return server.add_torrent(metainfo, data); }) != Cserver::added)
            return false;
        locked([&] {
            Ctorrent* t = server.torrents().front().get();
            info_hash = t->info_hash;
            for (const std::string& p : peers) {
                size_t colon = p.rfind(':');
                t->add_new_peer(inet_addr(p.substr(0, colon).c_str()),
                                htons(uint16_t(std::atoi(p.c_str() + colon + 1))));
            }
            return 0;
        });
        return true;
    };
    double download_s = 0, check_s = 0, download_from = 0;
    if (add()) {
        auto t0 = clock_type::now();
        download_from = seconds();
        for (;;) {
            auto [checking, left] = torrent_state();
            // Nothing left counts only once no check is running. The timeout covers the whole run,
            // from the engine's start, not this loop alone.
            if ((!checking && left == 0) || seconds() > timeout)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        download_s = ms_since(t0) / 1000;
        // Set before the close, so the close and the polls that begin during it are filed under
        // "check".
        phase = 1;
        timed("close", [&] { return server.close_torrent(info_hash, false); });
        if (add()) {
            t0 = clock_type::now();
            for (;;) {
                auto [checking, left] = torrent_state();
                // For the first 50 ms an idle state is not believed, because the check may not
                // have begun yet; check_s is therefore at least about 50 ms unless the timeout
                // ends the wait.
                if (!checking && left >= 0 && ms_since(t0) > 50)
                    break;
                if (seconds() > timeout)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            check_s = ms_since(t0) / 1000;
            result = torrent_state().second == 0 ? 0 : 1;
        }
    }
    // Ends the poller's loop. It is joined before the engine is stopped because it still calls
    // into the server.
    phase = 2;
    poller.join();
    server.stop();
    engine.join();
    std::printf("download %.2f s (from %.2f s), check %.2f s, %s\n", download_s, download_from,
                check_s, result ? "NOT COMPLETE" : "complete");
    std::printf("| %-10s | %7s | %8s | %8s | %9s | %8s |\n", "get_status", "calls", "p50 ms",
                "p99 ms", "max ms", "max at s");
    polls[0].print("download");
    polls[1].print("check");
    std::printf("| %-10s | %7s | %8s | %8s | %9s | %8s |\n", "lock()", "calls", "p50 ms", "p99 ms",
                "max ms", "max at s");
    locks[0].print("download");
    locks[1].print("check");
    for (auto& [name, ms] : operations)
        std::printf("operation %-6s %9.3f ms\n", name, ms);
    return result;
}
