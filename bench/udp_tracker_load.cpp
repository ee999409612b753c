// Load generator for UDP trackers (BEP 15), and a driver that serves the
// engine's built-in tracker on its own, so that both can be measured against
// each other and against other trackers on 127.0.0.1.
//
//   bench_udp_tracker_load --serve PORT [--seconds N]
//       serves Cudp_tracker on 127.0.0.1:PORT until SIGINT/SIGTERM or N
//       seconds; prints its swarms, peers and memory when it ends.
//   bench_udp_tracker_load --target 127.0.0.1:PORT [--threads T] [--seconds S]
//       [--window W] [--hashes H] [--peers P] [--want N]
//       each thread connects, then keeps W announces in flight for S seconds
//       (simulated peer p announces info hash p % H, peers taken in turn),
//       and reports replies per second and the requests that got no reply.
//   bench_udp_tracker_load --fill 127.0.0.1:PORT [--hashes H] [--peers P]
//       [--addresses A] [--want N] [--pid PID]
//       every simulated peer announces once: peer p announces info hash
//       p % H from loopback address 127.3.0.(1 + p % A), port 1024 + p / A,
//       so that a tracker keying peers by address and port stores each; with
//       --pid, the tracker process's memory after the connects and after the
//       last reply, and the bytes of anonymous memory (RssAnon: heap and
//       mappings, not library code) per stored peer between them.
//   bench_udp_tracker_load --print-hashes H
//       the generator's info hashes in hexadecimal, one a line (a whitelist).
// Without a mode (as `make bench` runs it) it measures the built-in tracker
// in this process for a few seconds with 1 and 4 threads.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/socket.h"
#include "foundation/socket_set.h"
#include "foundation/text.h"
#include "tracker/udp_tracker.h"

namespace {

using Cclock = std::chrono::steady_clock;

struct Coptions {
    uint32_t ipa = htonl(INADDR_LOOPBACK);
    uint16_t port = 0; // host order
    int threads = 1;
    double seconds = 5;
    int window = 512;
    int hashes = 1000;
    int peers = 100000;
    int want = 50;
};

uint64_t splitmix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

void info_hash(int i, unsigned char* out) {
    for (int k = 0; k < 20; k += 8) {
        uint64_t v = splitmix(uint64_t(i) * 3 + uint64_t(k));
        memcpy(out + k, &v, std::min(8, 20 - k));
    }
}

void put32(unsigned char* p, uint32_t v) {
    v = htonl(v);
    memcpy(p, &v, 4);
}

void put64(unsigned char* p, uint64_t v) {
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}

uint32_t get32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}

struct Cresult {
    uint64_t sent = 0;
    uint64_t replies = 0;
    uint64_t lost = 0;
    bool connected = false;
};

constexpr int batch = 64;

// One generator thread: its own socket, connect, then pipelined announces.
void generate(const Coptions& o, int thread, Cresult& result) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int buffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = o.ipa;
    to.sin_port = htons(o.port);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);

    // Connect, with a few tries.
    uint64_t cid = 0;
    unsigned char d[2048];
    for (int attempt = 0; attempt < 10 && !result.connected; attempt++) {
        unsigned char c[16];
        put64(c, 0x41727101980ull);
        put32(c + 8, 0);
        put32(c + 12, 0xc0000000u + uint32_t(attempt));
        send(fd, c, 16, 0);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 500) > 0) {
            ssize_t r = recv(fd, d, sizeof d, 0);
            if (r >= 16 && get32(d) == 0 && get32(d + 4) == 0xc0000000u + uint32_t(attempt)) {
                cid = uint64_t(get32(d + 8)) << 32 | get32(d + 12);
                result.connected = true;
            }
        }
    }
    if (!result.connected) {
        close(fd);
        return;
    }

    const int window = std::min(o.window, 65535);
    std::vector<Cclock::time_point> sent_at(window);
    std::vector<uint16_t> generation(window, 0);
    std::vector<bool> busy(window, false);
    std::vector<int> free_slots;
    for (int i = window - 1; i >= 0; i--)
        free_slots.push_back(i);
    int in_flight = 0;

    static thread_local unsigned char out[batch][98];
    static thread_local unsigned char in[batch][2048];
    mmsghdr out_msgs[batch], in_msgs[batch];
    iovec out_vectors[batch], in_vectors[batch];
    uint64_t next_peer = uint64_t(thread) * 7919;

    auto start = Cclock::now();
    auto end = start + std::chrono::duration_cast<Cclock::duration>(
                           std::chrono::duration<double>(o.seconds));
    auto drain_end = end + std::chrono::milliseconds(1000);
    auto last_expiry = start;
    const auto timeout = std::chrono::milliseconds(1000);
    for (;;) {
        auto now = Cclock::now();
        if (now >= drain_end || (now >= end && in_flight == 0))
            break;
        int n = 0;
        while (now < end && in_flight < window && n < batch) {
            int slot = free_slots.back();
            free_slots.pop_back();
            busy[slot] = true;
            in_flight++;
            sent_at[slot] = now;
            uint32_t tid = uint32_t(generation[slot]) << 16 | uint32_t(slot);
            uint32_t peer = uint32_t(next_peer++ % uint64_t(o.peers));
            unsigned char* a = out[n];
            put64(a, cid);
            put32(a + 8, 1);
            put32(a + 12, tid);
            info_hash(int(peer % uint32_t(o.hashes)), a + 16);
            memset(a + 36, 'p', 20);
            put32(a + 36, peer);
            put64(a + 56, 0);
            put64(a + 64, peer % 4 ? 1000 : 0);
            put64(a + 72, 0);
            put32(a + 80, 0);
            put32(a + 84, 0x0a000000u + peer); // simulated peer's address (10/8)
            put32(a + 88, peer);
            put32(a + 92, uint32_t(o.want));
            uint16_t port = htons(uint16_t(1024 + peer % 60000));
            memcpy(a + 96, &port, 2);
            out_vectors[n] = {a, 98};
            out_msgs[n] = {};
            out_msgs[n].msg_hdr.msg_iov = &out_vectors[n];
            out_msgs[n].msg_hdr.msg_iovlen = 1;
            n++;
        }
        if (n) {
            int r = sendmmsg(fd, out_msgs, unsigned(n), 0);
            r = std::max(r, 0);
            result.sent += uint64_t(r);
            // Requests that did not leave free their slots again.
            for (int i = r; i < n; i++) {
                int slot = int(get32(out[i] + 12) & 0xffff);
                busy[slot] = false;
                generation[slot]++;
                free_slots.push_back(slot);
                in_flight--;
            }
        }
        for (int i = 0; i < batch; i++) {
            in_vectors[i] = {in[i], sizeof in[i]};
            in_msgs[i] = {};
            in_msgs[i].msg_hdr.msg_iov = &in_vectors[i];
            in_msgs[i].msg_hdr.msg_iovlen = 1;
        }
        int r = recvmmsg(fd, in_msgs, batch, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < r; i++) {
            if (in_msgs[i].msg_len < 8)
                continue;
            uint32_t tid = get32(in[i] + 4);
            int slot = int(tid & 0xffff);
            if (slot >= window || !busy[slot] || generation[slot] != (tid >> 16))
                continue;
            busy[slot] = false;
            generation[slot]++;
            free_slots.push_back(slot);
            in_flight--;
            if (get32(in[i]) == 1)
                result.replies++;
        }
        if (r <= 0 && (in_flight >= window || now >= end)) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 1);
        }
        if (now - last_expiry > std::chrono::milliseconds(50)) {
            last_expiry = now;
            for (int slot = 0; slot < window; slot++)
                if (busy[slot] && now - sent_at[slot] > timeout) {
                    busy[slot] = false;
                    generation[slot]++;
                    free_slots.push_back(slot);
                    in_flight--;
                    result.lost++;
                }
        }
    }
    result.lost += uint64_t(in_flight);
    close(fd);
}

struct Ctotals {
    uint64_t sent = 0, replies = 0, lost = 0;
    double rate = 0;
    bool connected = true;
};

Ctotals run_generator(const Coptions& o) {
    std::vector<Cresult> results(o.threads);
    std::vector<std::thread> threads;
    auto start = Cclock::now();
    for (int t = 0; t < o.threads; t++)
        threads.emplace_back([&, t] { generate(o, t, results[t]); });
    for (std::thread& t : threads)
        t.join();
    (void)start;
    Ctotals total;
    for (const Cresult& r : results) {
        total.sent += r.sent;
        total.replies += r.replies;
        total.lost += r.lost;
        total.connected = total.connected && r.connected;
    }
    total.rate = double(total.replies) / o.seconds;
    return total;
}

void print_totals(const char* label, const Coptions& o, const Ctotals& t) {
    std::printf("%s threads=%d window=%d hashes=%d peers=%d want=%d seconds=%.1f: "
                "sent=%llu replies=%llu lost=%llu (%.3f%%) replies/s=%.0f%s\n",
                label, o.threads, o.window, o.hashes, o.peers, o.want, o.seconds,
                (unsigned long long)t.sent, (unsigned long long)t.replies,
                (unsigned long long)t.lost, t.sent ? 100.0 * double(t.lost) / double(t.sent) : 0.0,
                t.rate, t.connected ? "" : " (some threads could not connect)");
    std::fflush(stdout);
}

long status_kib(const char* key, const std::string& file = "/proc/self/status") {
    std::ifstream f(file);
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, strlen(key), key) == 0)
            return std::atol(line.c_str() + strlen(key) + 1);
    return -1;
}

std::atomic<bool> stop_serving{false};

void on_signal(int) {
    stop_serving = true;
}

// Serves the built-in tracker as the engine's loop would: poll, then receive.
int serve(uint16_t port, double seconds, bool quiet, std::atomic<bool>& stop) {
    Csocket s;
    s.open(SOCK_DGRAM);
    if (s.bind(htonl(INADDR_LOOPBACK), htons(port)) != 0) {
        std::fprintf(stderr, "cannot bind 127.0.0.1:%u\n", port);
        return 1;
    }
    long rss_before = status_kib("VmRSS:");
    Cudp_tracker tracker;
    tracker.prepare_socket(s);
    if (!quiet) {
        std::printf("serving 127.0.0.1:%u, VmRSS %ld KiB\n", port, rss_before);
        std::fflush(stdout);
    }
    auto end = Cclock::now() +
               std::chrono::duration_cast<Cclock::duration>(std::chrono::duration<double>(seconds));
    while (!stop && Cclock::now() < end) {
        Csocket_set r, w, e;
        r.add(s);
        if (wait_sets(r, w, e, 100) > 0)
            tracker.receive(s);
    }
    if (!quiet)
        std::printf("built-in tracker: swarms=%zu peers=%zu datagrams=%llu replies=%llu "
                    "VmRSS=%ld KiB (at start %ld KiB) VmHWM=%ld KiB\n",
                    tracker.swarm_count(), tracker.peer_count(),
                    (unsigned long long)tracker.datagrams_received(),
                    (unsigned long long)tracker.replies_sent(), status_kib("VmRSS:"), rss_before,
                    status_kib("VmHWM:"));
    std::fflush(stdout);
    return 0;
}

// Announces every simulated peer once and waits for the replies, sending the
// unanswered again (a full socket buffer drops datagrams).
int fill(const Coptions& o, int addresses, long pid) {
    if (addresses < 1 || addresses > 250 || o.peers > int64_t(addresses) * 64000) {
        std::fprintf(stderr, "--addresses must be 1 to 250 and hold --peers at 64000 each\n");
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = o.ipa;
    to.sin_port = htons(o.port);
    std::vector<int> fds(addresses, -1);
    std::vector<uint64_t> cids(addresses, 0);
    unsigned char d[2048];
    for (int k = 0; k < addresses; k++) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        fds[k] = fd;
        int buffer = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(0x7f030001u + uint32_t(k));
        if (bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            std::fprintf(stderr, "cannot send from 127.3.0.%d\n", k + 1);
            return 1;
        }
        bool connected = false;
        for (int attempt = 0; attempt < 10 && !connected; attempt++) {
            unsigned char c[16];
            put64(c, 0x41727101980ull);
            put32(c + 8, 0);
            put32(c + 12, 0xc0000000u + uint32_t(attempt));
            send(fd, c, 16, 0);
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 500) > 0 && recv(fd, d, sizeof d, 0) >= 16 && get32(d) == 0 &&
                get32(d + 4) == 0xc0000000u + uint32_t(attempt)) {
                cids[k] = uint64_t(get32(d + 8)) << 32 | get32(d + 12);
                connected = true;
            }
        }
        if (!connected) {
            std::fprintf(stderr, "no connect reply to 127.3.0.%d\n", k + 1);
            return 1;
        }
    }
    // Bursts of connects first, so that the tracker's receive and reply
    // buffers are in use before its memory is read.
    for (int k = 0; k < addresses; k++) {
        for (uint32_t i = 0; i < 64; i++) {
            unsigned char c[16];
            put64(c, 0x41727101980ull);
            put32(c + 8, 0);
            put32(c + 12, 0xd0000000u + i);
            send(fds[k], c, 16, 0);
        }
        pollfd p{fds[k], POLLIN, 0};
        for (int got = 0; got < 64 && poll(&p, 1, 200) > 0;)
            while (recv(fds[k], d, sizeof d, 0) >= 0)
                got++;
    }
    std::string status = "/proc/" + std::to_string(pid) + "/status";
    // Anonymous memory only: library code paged in on first use would count
    // in VmRSS too.
    long before = pid > 0 ? status_kib("RssAnon:", status) : -1;
    long rss_before = pid > 0 ? status_kib("VmRSS:", status) : -1;

    const uint32_t peers = uint32_t(o.peers);
    std::vector<uint8_t> answered(peers, 0);
    uint64_t answered_count = 0, refused = 0, sent = 0;
    std::vector<pollfd> polls(addresses);
    for (int k = 0; k < addresses; k++)
        polls[k] = {fds[k], POLLIN, 0};
    auto drain = [&](int timeout_ms) {
        if (poll(polls.data(), polls.size(), timeout_ms) <= 0)
            return 0;
        int got = 0;
        for (int k = 0; k < addresses; k++)
            for (;;) {
                ssize_t r = recv(fds[k], d, sizeof d, 0);
                if (r < 0)
                    break;
                uint32_t action = r >= 8 ? get32(d) : 99;
                uint32_t p = r >= 8 ? get32(d + 4) : peers;
                if ((action != 1 && action != 3) || p >= peers || answered[p])
                    continue;
                answered[p] = 1;
                answered_count++;
                refused += action == 3;
                got++;
            }
        return got;
    };
    auto start = Cclock::now();
    const uint64_t window = uint64_t(std::max(1, std::min(o.window, 1024)));
    for (int pass = 0; pass < 5 && answered_count < peers; pass++) {
        // In flight: sent in this pass, not answered and not given up.
        uint64_t pass_sent = 0, given_up = 0, answered_before = answered_count;
        auto in_flight = [&] { return pass_sent - given_up - (answered_count - answered_before); };
        for (uint32_t p = 0; p < peers; p++) {
            if (answered[p])
                continue;
            while (in_flight() >= window)
                if (!drain(1000)) // a second without a reply: the rest are lost
                    given_up += in_flight();
            unsigned char a[98];
            int k = int(p % uint32_t(addresses));
            put64(a, cids[k]);
            put32(a + 8, 1);
            put32(a + 12, p);
            info_hash(int(p % uint32_t(o.hashes)), a + 16);
            memset(a + 36, 'f', 20);
            put32(a + 36, p);
            put64(a + 56, 0);
            put64(a + 64, p % 4 ? 1000 : 0);
            put64(a + 72, 0);
            put32(a + 80, 2); // started
            put32(a + 84, 0); // the sender's address
            put32(a + 88, p);
            put32(a + 92, uint32_t(o.want));
            uint16_t port = htons(uint16_t(1024 + p / uint32_t(addresses)));
            memcpy(a + 96, &port, 2);
            if (send(fds[k], a, sizeof a, 0) == ssize_t(sizeof a)) {
                sent++;
                pass_sent++;
            }
            if (pass_sent % 32 == 0)
                drain(0);
        }
        while (answered_count < peers && drain(1000))
            ;
    }
    double seconds = std::chrono::duration<double>(Cclock::now() - start).count();
    long after = pid > 0 ? status_kib("RssAnon:", status) : -1;
    long rss_after = pid > 0 ? status_kib("VmRSS:", status) : -1;
    for (int fd : fds)
        close(fd);
    std::printf("fill peers=%u hashes=%d addresses=%d: sent=%llu answered=%llu refused=%llu "
                "seconds=%.2f",
                peers, o.hashes, addresses, (unsigned long long)sent,
                (unsigned long long)answered_count, (unsigned long long)refused, seconds);
    if (pid > 0)
        std::printf(" VmRSS before=%ld KiB after=%ld KiB, RssAnon before=%ld KiB after=%ld KiB "
                    "bytes/peer=%.1f",
                    rss_before, rss_after, before, after, double(after - before) * 1024 / peers);
    std::printf("\n");
    return answered_count == peers ? 0 : 1;
}

bool parse_target(const std::string& t, Coptions& o) {
    size_t colon = t.rfind(':');
    if (colon == std::string::npos)
        return false;
    in_addr a;
    if (inet_pton(AF_INET, t.substr(0, colon).c_str(), &a) != 1)
        return false;
    if ((ntohl(a.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "the generator sends to 127.0.0.0/8 only\n");
        return false;
    }
    o.ipa = a.s_addr;
    o.port = uint16_t(std::atoi(t.c_str() + colon + 1));
    return o.port != 0;
}

} // namespace

int main(int argc, char** argv) {
    Coptions o;
    std::string mode;
    double serve_seconds = 3600;
    uint16_t serve_port = 0;
    int print_count = 0;
    int addresses = 16;
    long pid = 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--serve") {
            mode = "serve";
            serve_port = uint16_t(std::atoi(value().c_str()));
        } else if (a == "--target") {
            mode = "target";
            if (!parse_target(value(), o))
                return 2;
        } else if (a == "--fill") {
            mode = "fill";
            if (!parse_target(value(), o))
                return 2;
        } else if (a == "--addresses")
            addresses = std::atoi(value().c_str());
        else if (a == "--pid")
            pid = std::atol(value().c_str());
        else if (a == "--print-hashes") {
            mode = "print";
            print_count = std::atoi(value().c_str());
        } else if (a == "--threads")
            o.threads = std::max(1, std::atoi(value().c_str()));
        else if (a == "--seconds")
            serve_seconds = o.seconds = std::max(0.1, std::atof(value().c_str()));
        else if (a == "--window")
            o.window = std::max(1, std::atoi(value().c_str()));
        else if (a == "--hashes")
            o.hashes = std::max(1, std::atoi(value().c_str()));
        else if (a == "--peers")
            o.peers = std::max(1, std::atoi(value().c_str()));
        else if (a == "--want")
            o.want = std::atoi(value().c_str());
        // Anything else (as --benchmark_min_time from `make bench`) is ignored.
    }
    if (mode == "print") {
        for (int i = 0; i < print_count; i++) {
            unsigned char h[20];
            info_hash(i, h);
            std::printf("%s\n",
                        hex_encode(std::string_view(reinterpret_cast<char*>(h), 20)).c_str());
        }
        return 0;
    }
    if (mode == "serve") {
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        return serve(serve_port, serve_seconds, false, stop_serving);
    }
    if (mode == "fill")
        return fill(o, addresses, pid);
    if (mode == "target") {
        print_totals("udp tracker load", o, run_generator(o));
        return 0;
    }
    // Self-contained: first the datagram handler alone (no sockets), then the
    // built-in tracker on a thread of this process.
    {
        Cudp_tracker tracker;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        uint64_t cid = tracker.connection_id(from.sin_addr.s_addr);
        unsigned char a[98] = {};
        unsigned char reply[Cudp_tracker::max_reply_size];
        put64(a, cid);
        put32(a + 8, 1);
        const int count = 2000000;
        auto start = Cclock::now();
        size_t bytes = 0;
        for (int i = 0; i < count; i++) {
            uint32_t peer = uint32_t(i % o.peers);
            info_hash(int(peer % uint32_t(o.hashes)), a + 16);
            put64(a + 64, peer % 4 ? 1000 : 0);
            put32(a + 84, 0x0a000000u + peer);
            put32(a + 92, uint32_t(o.want));
            bytes += tracker.handle(a, sizeof a, from, 1000, reply);
        }
        double s = std::chrono::duration<double>(Cclock::now() - start).count();
        std::printf("datagram handler alone: %.0f announces/s (%.0f ns each, %zu peers held, "
                    "%.0f reply bytes on average)\n",
                    count / s, s * 1e9 / count, tracker.peer_count(), double(bytes) / count);
    }
    // The built-in tracker on a thread of this process.
    Csocket probe;
    probe.open(SOCK_DGRAM);
    probe.bind(htonl(INADDR_LOOPBACK), 0);
    uint16_t port = ntohs(probe.local_address().sin_port);
    probe.close();
    std::atomic<bool> stop{false};
    std::thread server([&] { serve(port, 3600, false, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    o.port = port;
    o.seconds = 2;
    for (int threads : {1, 4}) {
        o.threads = threads;
        print_totals("built-in tracker (in process)", o, run_generator(o));
    }
    stop = true;
    server.join();
    return 0;
}
