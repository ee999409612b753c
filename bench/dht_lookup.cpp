// The DHT's lookup and storage, measured on their own.
//
//   bench_dht_lookup --lookup HASH --bind IP --port P --bootstrap IP:PORT,...
//       a fresh node on IP:P joins through the bootstrap nodes (until it
//       knows 8 nodes, 20 s at most), then looks up the peers of HASH (40
//       hexadecimal digits); prints "ours JOIN FIRST DONE PEERS DATAGRAMS":
//       seconds to join, to the first peer and to the lookup's end, the peers
//       found and the datagrams sent by the lookup (join excluded).
//   bench_dht_lookup [--store N]   (as `make bench` runs it)
//       N announced peers (100 000 by default) stored over N/100 info hashes:
//       the anonymous memory they take, per peer, and the time of the
//       stores and of as many get_peers answers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "dht/dht_service.h"
#include "dht/peer_store.h"
#include "foundation/socket_set.h"

namespace {

using Cclock = std::chrono::steady_clock;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Cclock::now().time_since_epoch())
        .count();
}

double seconds_since(Cclock::time_point t) {
    return std::chrono::duration<double>(Cclock::now() - t).count();
}

long rss_anon_kib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::atol(line.c_str() + 8);
    return -1;
}

int store(size_t n) {
    long before = rss_anon_kib();
    auto start = Cclock::now();
    {
        Cpeer_store s(n + 1, 1000, n / 100 + 1);
        for (size_t i = 0; i < n; i++) {
            Cnode_id h;
            uint32_t k = static_cast<uint32_t>(i % (n / 100 + 1));
            std::memcpy(h.bytes.data(), &k, sizeof k);
            uint32_t ip = htonl(0x0a000000u + static_cast<uint32_t>(i));
            s.announce(h, Cnet_address::v4(ip, 6881), 0);
        }
        double fill = seconds_since(start);
        long after = rss_anon_kib();
        start = Cclock::now();
        size_t answered = 0;
        for (size_t i = 0; i < n; i++) {
            Cnode_id h;
            uint32_t k = static_cast<uint32_t>(i % (n / 100 + 1));
            std::memcpy(h.bytes.data(), &k, sizeof k);
            answered += s.peers(h, 50, 1).size();
        }
        double answer = seconds_since(start);
        std::printf("%-24s %10s %12s %10s %12s\n", "stored peers", "KiB", "bytes/peer", "store s",
                    "answers s");
        std::printf("%-24zu %10ld %12.1f %10.3f %12.3f\n", s.size(), after - before,
                    (after - before) * 1024.0 / double(s.size()), fill, answer);
        if (answered == 0)
            return 1;
    }
    return 0;
}

Cnode_id hash_of(const std::string& hex) {
    Cnode_id id;
    for (size_t i = 0; i < 20 && 2 * i + 1 < hex.size(); i++)
        id.bytes[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return id;
}

int lookup(const std::string& hash, const std::string& bind, int port,
           const std::string& bootstrap) {
    Cdht_service s;
    auto a = Cnet_address::parse_address(bind);
    if (!a || !s.open(port, a->ipv4_n())) {
        std::fprintf(stderr, "cannot open %s:%d\n", bind.c_str(), port);
        return 2;
    }
    std::vector<Cnet_address> nodes;
    for (size_t at = 0; at < bootstrap.size();) {
        size_t end = bootstrap.find(',', at);
        if (end == std::string::npos)
            end = bootstrap.size();
        if (auto b = Cnet_address::parse(bootstrap.substr(at, end - at)))
            nodes.push_back(*b);
        at = end + 1;
    }
    s.set_bootstrap(nodes);
    auto step = [&] {
        Csocket_set read, write, error;
        s.add_handles(read);
        wait_sets(read, write, error, 20);
        s.post_select(read, now_ms());
        s.tick(now_ms());
    };
    auto start = Cclock::now();
    while (s.node_count() < 8 && seconds_since(start) < 20)
        step();
    double join = seconds_since(start);
    uint64_t sent_before = s.stats().datagrams_out;
    start = Cclock::now();
    double first = -1;
    double done = -1;
    size_t peers = 0;
    s.get_peers(
        std::string(reinterpret_cast<const char*>(hash_of(hash).bytes.data()), 20), 0,
        [&](const std::vector<Cnet_address>& p) {
            if (first < 0)
                first = seconds_since(start);
            peers += p.size();
        },
        [&](size_t) { done = seconds_since(start); }, now_ms());
    while (done < 0 && seconds_since(start) < 90)
        step();
    std::printf("ours %.3f %.3f %.3f %zu %llu\n", join, first, done, peers,
                static_cast<unsigned long long>(s.stats().datagrams_out - sent_before));
    return done < 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string hash, bind = "127.0.0.1", bootstrap;
    int port = 6881;
    size_t n = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--lookup")
            hash = v;
        else if (k == "--bind")
            bind = v;
        else if (k == "--port")
            port = std::atoi(v.c_str());
        else if (k == "--bootstrap")
            bootstrap = v;
        else if (k == "--store")
            n = std::strtoul(v.c_str(), nullptr, 10);
    }
    if (!hash.empty())
        return lookup(hash, bind, port, bootstrap);
    return store(n < 100 ? 100 : n);
}
