// The DHT node's rules on a fake network and clock: tokens, node ids from
// addresses, routing table splits and replacements, lookups that converge
// on the nodes nearest their target, the answers to each query and their
// limits, and bounded storage.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <random>

#include "dht/dht_node.h"
#include "dht/krpc.h"
#include "dht/node_id.h"
#include "dht/peer_store.h"
#include "dht/routing_table.h"
#include "dht/tokens.h"

namespace {

constexpr int64_t minute = 60 * 1000;

Cnet_address addr(const std::string& text) {
    return Cnet_address::parse(text).value();
}

Cnode_id id_from_hex(const std::string& h) {
    Cnode_id id;
    for (size_t i = 0; i < 20 && 2 * i + 1 < h.size(); i++)
        id.bytes[i] = static_cast<unsigned char>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
    return id;
}

// An id whose first byte is `first`, the rest from `seed`.
Cnode_id id_with(unsigned char first, unsigned seed) {
    std::mt19937 r(seed);
    Cnode_id id;
    for (auto& b : id.bytes)
        b = static_cast<unsigned char>(r());
    id.bytes[0] = first;
    return id;
}

// Nodes that hand datagrams to each other through a queue, with one clock.
struct Cfake_network {
    struct Cdatagram {
        Cnet_address from, to;
        std::string bytes;
    };
    int64_t now = 1000000;
    std::map<Cnet_address, std::unique_ptr<Cdht_node>> nodes;
    std::deque<Cdatagram> queue;
    size_t sent = 0;
    // Datagrams to addresses with no node vanish, as to a node that left.

    Cdht_node& add(const Cnet_address& a, const Cnode_id& id) {
        auto send = [this, a](const Cnet_address& to, std::string_view d) {
            sent++;
            queue.push_back({a, to, std::string(d)});
        };
        return *(nodes[a] = std::make_unique<Cdht_node>(AF_INET, id, send, now));
    }
    // Delivers until the queue is empty, ticking every node each round.
    void run(int rounds = 1000) {
        for (int i = 0; i < rounds && !queue.empty(); i++)
            step();
    }
    // One round: what is queued is delivered, the clock moves 10 ms on.
    void step() {
        std::deque<Cdatagram> q;
        q.swap(queue);
        for (Cdatagram& d : q)
            if (auto n = nodes.find(d.to); n != nodes.end())
                n->second->receive(d.bytes, d.from, now);
        now += 10;
        for (auto& [a, n] : nodes)
            n->tick(now);
    }
};

// A query from a test that is no node: what the node sent back.
std::string ask(Cfake_network& net, Cdht_node& n, const Cnet_address& from,
                const std::string& datagram) {
    net.queue.clear();
    n.receive(datagram, from, net.now);
    std::string reply;
    for (auto& d : net.queue)
        if (d.to == from)
            reply = d.bytes;
    net.queue.clear();
    return reply;
}

std::string query(const std::string& method, Cbencode_value args, const std::string& t = "aa") {
    if (!args.has("id"))
        args.set("id", std::string(20, 'z'));
    return krpc::encode_query(t, method, std::move(args));
}

} // namespace

TEST(Dht_tokens, AcceptedFromTheSameAddressForFiveToTenMinutes) {
    struct Ccase {
        int64_t made, checked;
        bool same_address;
        bool valid;
    } cases[] = {
        {0, 0, true, true},
        {0, 10 * minute - 1, true, true},
        {0, 10 * minute, true, false},
        {5 * minute - 1, 10 * minute - 1, true, true},
        {5 * minute - 1, 10 * minute, true, false},
        {5 * minute, 15 * minute - 1, true, true},
        {0, 60 * minute, true, false},
        {0, 0, false, false},
    };
    for (const Ccase& c : cases) {
        Cdht_tokens tokens(0);
        std::string t = tokens.make(addr("10.0.0.1:1000"), c.made);
        EXPECT_EQ(
            tokens.valid(t, addr(c.same_address ? "10.0.0.1:2000" : "10.0.0.2:1000"), c.checked),
            c.valid)
            << "made " << c.made << " checked " << c.checked;
    }
    Cdht_tokens tokens(0);
    EXPECT_FALSE(tokens.valid("", addr("10.0.0.1:1"), 0));
    EXPECT_FALSE(tokens.valid(std::string(100, 'x'), addr("10.0.0.1:1"), 0));
}

// The examples of BEP 42.
TEST(Dht_node_id, FollowsTheExternalAddress) {
    struct Ccase {
        const char* ip;
        unsigned char r;
        const char* prefix; // the first 21 bits are what counts
    } cases[] = {
        {"124.31.75.21", 1, "5fbfbf"},  {"21.75.31.124", 86, "5a3ce9"},
        {"65.23.51.170", 22, "a5d432"}, {"84.124.73.14", 65, "1b0321"},
        {"43.213.53.83", 90, "e56f6c"},
    };
    for (const Ccase& c : cases) {
        Cnet_address a = Cnet_address::parse_address(c.ip).value();
        Cnode_id id = id_for_address(a, c.r);
        Cnode_id want = id_from_hex(c.prefix);
        EXPECT_EQ(id.bytes[0], want.bytes[0]) << c.ip;
        EXPECT_EQ(id.bytes[1], want.bytes[1]) << c.ip;
        EXPECT_EQ(id.bytes[2] & 0xf8, want.bytes[2] & 0xf8) << c.ip;
        EXPECT_EQ(id.bytes[19], c.r);
        EXPECT_TRUE(id_fits_address(id, a));
        Cnode_id other = id;
        other.bytes[0] ^= 0x80;
        EXPECT_FALSE(id_fits_address(other, a));
    }
    // Addresses of no routed network are free of the rule.
    EXPECT_TRUE(
        id_fits_address(random_node_id(), Cnet_address::parse_address("127.0.0.1").value()));
    EXPECT_TRUE(
        id_fits_address(random_node_id(), Cnet_address::parse_address("192.168.1.1").value()));
    // IPv6 ids fit their address too.
    Cnet_address v6 = Cnet_address::parse_address("2001:4860::1").value();
    EXPECT_TRUE(id_fits_address(id_for_address(v6, 7), v6));
}

TEST(Dht_routing_table, SplitsOnlyTheBucketHoldingOurId) {
    Cnode_id own; // all zero
    Crouting_table table(own, 0);
    // Eight far nodes (first bit 1) fill the only bucket.
    for (int i = 0; i < 8; i++)
        table.heard(id_with(0x80 | i, i), addr("10.0.0." + std::to_string(i + 1) + ":1"), 0, true);
    EXPECT_EQ(table.bucket_count(), 1u);
    EXPECT_EQ(table.size(), 8u);
    // A ninth splits it: the far ones stay, the new bucket holds nearer ids.
    table.heard(id_with(0x90, 100), addr("10.0.1.1:1"), 0, true);
    EXPECT_EQ(table.bucket_count(), 2u);
    EXPECT_EQ(table.size(), 8u);
    EXPECT_EQ(table.replacement_count(), 1u);
    // Near ones go to the deeper buckets, which split again as they fill.
    for (int i = 0; i < 20; i++)
        table.heard(id_with(static_cast<unsigned char>(0x7f >> (i % 7)), 200 + i),
                    addr("10.0.2." + std::to_string(i + 1) + ":1"), 0, true);
    EXPECT_GT(table.bucket_count(), 3u);
    for (size_t b = 0; b < table.bucket_count(); b++) {
        EXPECT_LE(table.bucket(b).size(), Crouting_table::bucket_size);
        for (const auto& n : table.bucket(b)) {
            if (b + 1 < table.bucket_count()) {
                EXPECT_EQ(common_prefix_bits(own, n.id), static_cast<int>(b));
            }
        }
    }
    // Our own id never goes in.
    size_t before = table.size();
    table.heard(own, addr("10.0.3.1:1"), 0, true);
    EXPECT_EQ(table.size(), before);
}

TEST(Dht_routing_table, BadNodesGiveWayToReplacements) {
    Cnode_id own;
    Crouting_table table(own, 0);
    for (int i = 0; i < 9; i++)
        table.heard(id_with(0x80 | i, i), addr("10.0.0." + std::to_string(i + 1) + ":1"), 0, true);
    ASSERT_EQ(table.replacement_count(), 1u);
    // One failure is not enough; the second makes it bad and the waiting node takes its place.
    table.failed(addr("10.0.0.1:1"), 1000);
    EXPECT_TRUE(table.contains(addr("10.0.0.1:1")));
    table.failed(addr("10.0.0.1:1"), 2000);
    EXPECT_FALSE(table.contains(addr("10.0.0.1:1")));
    EXPECT_TRUE(table.contains(addr("10.0.0.9:1")));
    EXPECT_EQ(table.replacement_count(), 0u);
    EXPECT_EQ(table.size(), 8u);
    // A bad node with no replacement stays, and a newcomer takes it at once.
    table.failed(addr("10.0.0.2:1"), 3000);
    table.failed(addr("10.0.0.2:1"), 3000);
    EXPECT_TRUE(table.contains(addr("10.0.0.2:1")));
    table.heard(id_with(0xa0, 50), addr("10.0.5.1:1"), 4000, true);
    EXPECT_FALSE(table.contains(addr("10.0.0.2:1")));
    EXPECT_TRUE(table.contains(addr("10.0.5.1:1")));
}

TEST(Dht_routing_table, QuietNodesTurnQuestionableAfterFifteenMinutes) {
    Cnode_id own;
    Crouting_table table(own, 0);
    for (int i = 0; i < 8; i++)
        table.heard(id_with(0x80 | i, i), addr("10.0.0." + std::to_string(i + 1) + ":1"), 0, true);
    table.heard(id_with(0x01, 9), addr("10.0.9.1:1"), 0, true); // splits; goes deeper
    const auto& far = table.bucket(0);
    ASSERT_EQ(far.size(), 8u);
    EXPECT_EQ(table.state(far[0], 15 * minute - 1), Crouting_table::good);
    EXPECT_EQ(table.state(far[0], 15 * minute), Crouting_table::questionable);
    EXPECT_EQ(table.good_count(15 * minute), 0u);
    // A newcomer to the full bucket then asks for its questionable nodes to be pinged.
    std::vector<Crouting_table::Cnode> to_ping;
    table.heard(id_with(0xc0, 77), addr("10.0.7.1:1"), 16 * minute, true, &to_ping);
    EXPECT_EQ(to_ping.size(), 8u);
    // A node that answers again is good again.
    table.heard(far[0].id, far[0].address, 16 * minute, true);
    EXPECT_EQ(table.state(table.bucket(0)[0], 16 * minute), Crouting_table::good);
    // Buckets untouched for 15 minutes are due for a refresh, once.
    EXPECT_FALSE(table.due_refreshes(40 * minute).empty());
    EXPECT_TRUE(table.due_refreshes(40 * minute).empty());
}

TEST(Dht_lookup, ConvergesOnTheNearestNodesAndAnnouncesToThem) {
    Cfake_network net;
    std::mt19937 r(3);
    std::vector<Cnet_address> addresses;
    for (int i = 0; i < 300; i++) {
        Cnet_address a =
            addr("10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + ":6881");
        net.add(a, random_node_id());
        addresses.push_back(a);
    }
    // Every node heard of every other: each table is what Kademlia keeps.
    for (auto& [a, n] : net.nodes)
        for (auto& [b, m] : net.nodes)
            if (a != b)
                n->table().heard(m->id(), b, net.now, true);
    Cnode_id target = random_node_id();
    // The true eight nearest; the nearest has a peer stored.
    std::vector<std::pair<Cnode_id, Cnet_address>> all;
    for (auto& [a, n] : net.nodes)
        all.push_back({n->id(), a});
    std::sort(all.begin(), all.end(),
              [&](const auto& x, const auto& y) { return nearer(target, x.first, y.first); });
    Cnet_address stored = addr("10.9.9.9:5000");
    net.nodes[all[0].second]->store().announce(target, stored, net.now);

    Cdht_node& asker = *net.nodes[addresses[0]];
    std::vector<Cnet_address> found;
    const Clookup* ended = nullptr;
    std::vector<Cnode_id> answered;
    size_t queries = 0;
    asker.get_peers(
        target, 7000,
        [&](const std::vector<Cnet_address>& p) { found.insert(found.end(), p.begin(), p.end()); },
        [&](const Clookup& l) {
            ended = &l;
            queries = l.queries;
            for (const auto& c : l.candidates())
                if (c.state == Clookup::Ccandidate::answered && answered.size() < 8)
                    answered.push_back(c.id);
        },
        net.now);
    size_t before = net.sent;
    net.run();
    ASSERT_NE(ended, nullptr);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], stored);
    ASSERT_EQ(answered.size(), 8u);
    for (size_t i = 0; i < 8; i++)
        EXPECT_EQ(answered[i], all[i].first) << i;
    // log2(300) rounds of a few queries, not a flood.
    EXPECT_LT(queries, 60u);
    EXPECT_LT(net.sent - before, 300u);
    // The eight nearest were told we have it, at our port.
    int told = 0;
    for (size_t i = 0; i < 8; i++)
        for (const Cnet_address& p : net.nodes[all[i].second]->store().peers(target, 10, net.now))
            told += p == addresses[0].with_port(7000);
    EXPECT_EQ(told, 8);
}

TEST(Dht_lookup, SilentNodesTimeOutAndTheLookupEnds) {
    Cfake_network net;
    Cdht_node& n = net.add(addr("10.0.0.1:1"), random_node_id());
    for (int i = 0; i < 20; i++)
        n.table().heard(random_node_id(), addr("10.5.0." + std::to_string(i + 1) + ":1"), net.now,
                        true);
    bool done = false;
    n.get_peers(
        random_node_id(), 0, {}, [&](const Clookup&) { done = true; }, net.now);
    for (int i = 0; i < 100 && !done; i++) {
        net.queue.clear();
        net.now += 1000;
        n.tick(net.now);
    }
    EXPECT_TRUE(done);
    EXPECT_LE(n.table().good_count(net.now), 20u);
}

TEST(Dht_node, AnswersEachQueryAsBep5Says) {
    Cfake_network net;
    Cnet_address us = addr("10.0.0.1:6881");
    Cdht_node& n = net.add(us, random_node_id());
    for (int i = 0; i < 30; i++)
        n.table().heard(random_node_id(), addr("10.2.0." + std::to_string(i + 1) + ":1"), net.now,
                        true);
    Cnet_address asker = addr("10.3.0.1:4000");
    krpc::Cmessage m;

    ASSERT_TRUE(krpc::parse(
        ask(net, n, asker, query("ping", Cbencode_value(Cbencode_value::vt_dictionary))), m));
    EXPECT_EQ(m.kind, krpc::Cmessage::response);
    EXPECT_EQ(m.transaction, "aa");
    EXPECT_EQ(m.sender, n.id());
    EXPECT_EQ(m.seen_at, asker); // BEP 42: where we saw the asker

    Cbencode_value fn(Cbencode_value::vt_dictionary);
    fn.set("target", random_node_id().str());
    ASSERT_TRUE(krpc::parse(ask(net, n, asker, query("find_node", fn)), m));
    EXPECT_EQ(krpc::read_nodes(m.body.find("nodes").string(), false).size(), 8u);

    Cnode_id hash = random_node_id();
    Cbencode_value gp(Cbencode_value::vt_dictionary);
    gp.set("info_hash", hash.str());
    ASSERT_TRUE(krpc::parse(ask(net, n, asker, query("get_peers", gp)), m));
    std::string token = m.body.find("token").string();
    EXPECT_FALSE(token.empty());
    EXPECT_FALSE(m.body.has("values"));

    auto announce = [&](const std::string& t, const Cnet_address& from) {
        Cbencode_value ap(Cbencode_value::vt_dictionary);
        ap.set("info_hash", hash.str());
        ap.set("port", 5555);
        ap.set("token", t);
        return ask(net, n, from, query("announce_peer", ap));
    };
    ASSERT_TRUE(krpc::parse(announce("wrong", asker), m));
    EXPECT_EQ(m.kind, krpc::Cmessage::error);
    EXPECT_EQ(m.error_number, krpc::protocol_error);
    // Another address's token does not do.
    ASSERT_TRUE(krpc::parse(announce(token, addr("10.3.0.2:4000")), m));
    EXPECT_EQ(m.kind, krpc::Cmessage::error);
    ASSERT_TRUE(krpc::parse(announce(token, asker), m));
    EXPECT_EQ(m.kind, krpc::Cmessage::response);
    ASSERT_TRUE(krpc::parse(ask(net, n, asker, query("get_peers", gp)), m));
    auto values = krpc::read_values(m.body.find("values"));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], asker.with_port(5555));

    ASSERT_TRUE(krpc::parse(
        ask(net, n, asker, query("vote", Cbencode_value(Cbencode_value::vt_dictionary))), m));
    EXPECT_EQ(m.kind, krpc::Cmessage::error);
    EXPECT_EQ(m.error_number, krpc::method_unknown);
    ASSERT_TRUE(krpc::parse(ask(net, n, asker, "d1:ad2:id3:abce1:q4:ping1:t2:bb1:y1:qe"), m));
    EXPECT_EQ(m.kind, krpc::Cmessage::error);
    EXPECT_EQ(m.transaction, "bb");
    // Not KRPC at all: no answer.
    EXPECT_EQ(ask(net, n, asker, "garbage"), "");
    EXPECT_EQ(ask(net, n, asker, std::string(3000, 'd')), "");
}

TEST(Dht_node, AnswersAreLimitedPerAddressAndInAll) {
    Cfake_network net;
    Cdht_node& n = net.add(addr("10.0.0.1:6881"), random_node_id());
    std::string ping = query("ping", Cbencode_value(Cbencode_value::vt_dictionary));
    auto answered_of = [&](const Cnet_address& from, int count) {
        int answered = 0;
        for (int i = 0; i < count; i++)
            answered += ask(net, n, from, ping).empty() ? 0 : 1;
        return answered;
    };
    net.now = 5000000; // the start of a second
    EXPECT_EQ(answered_of(addr("10.4.0.1:1"), 50), Cdht_node::per_address_rate);
    EXPECT_EQ(answered_of(addr("10.4.0.2:1"), 1), 1);
    net.now += 1000;
    EXPECT_EQ(answered_of(addr("10.4.0.1:1"), 1), 1);
    // Many addresses: the global limit holds.
    net.now += 1000;
    int total = 0;
    for (int i = 0; i < 3000; i++)
        total += answered_of(
            addr("10.6." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":1"), 1);
    EXPECT_EQ(total, Cdht_node::global_rate);
}

TEST(Dht_node, AnswersFromElsewhereThanTheQueryWentAreDropped) {
    Cfake_network net;
    Cnet_address a = addr("10.0.0.1:1"), b = addr("10.0.0.2:1");
    Cdht_node& n = net.add(a, random_node_id());
    net.add(b, random_node_id());
    n.add_contact(b, net.now);
    ASSERT_EQ(net.queue.size(), 1u);
    krpc::Cmessage q;
    ASSERT_TRUE(krpc::parse(net.queue.front().bytes, q));
    net.queue.clear();
    Cbencode_value r(Cbencode_value::vt_dictionary);
    r.set("id", random_node_id().str());
    std::string forged = krpc::encode_response(q.transaction, r, a);
    uint64_t dropped = n.stats().dropped;
    n.receive(forged, addr("10.0.0.66:1"), net.now);
    EXPECT_EQ(n.stats().dropped, dropped + 1);
    EXPECT_EQ(n.table().size(), 0u);
    n.receive(forged, b, net.now);
    EXPECT_EQ(n.table().size(), 1u);
}

TEST(Dht_peer_store, KeepsPeersHalfAnHourWithinItsCaps) {
    Cpeer_store store(10, 4, 3);
    Cnode_id h1 = id_with(1, 1), h2 = id_with(2, 2), h3 = id_with(3, 3), h4 = id_with(4, 4);
    for (int i = 0; i < 6; i++)
        store.announce(h1, addr("10.0.0." + std::to_string(i + 1) + ":1"), 0);
    EXPECT_EQ(store.peers(h1, 50, 0).size(), 4u); // per hash
    store.announce(h2, addr("10.0.1.1:1"), 0);
    store.announce(h3, addr("10.0.1.2:1"), 0);
    store.announce(h4, addr("10.0.1.3:1"), 0); // one hash too many
    EXPECT_EQ(store.hashes(), 3u);
    EXPECT_EQ(store.size(), 6u);
    // Announcing again renews the time.
    store.announce(h2, addr("10.0.1.1:1"), 20 * minute);
    EXPECT_EQ(store.peers(h1, 50, 30 * minute).size(), 0u);
    store.expire(30 * minute);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.peers(h2, 50, 30 * minute).size(), 1u);
}

TEST(Dht_node, TakesTheExternalAddressThreeNodesReport) {
    Cfake_network net;
    Cdht_node& n = net.add(addr("10.0.0.1:1"), random_node_id());
    Cnet_address external = addr("84.124.73.14:0");
    for (int i = 0; i < 3; i++) {
        Cnet_address other = addr("10.0.8." + std::to_string(i + 1) + ":1");
        n.add_contact(other, net.now);
        krpc::Cmessage q;
        ASSERT_TRUE(krpc::parse(net.queue.back().bytes, q));
        net.queue.clear();
        Cbencode_value r(Cbencode_value::vt_dictionary);
        r.set("id", random_node_id().str());
        n.receive(krpc::encode_response(q.transaction, r, external), other, net.now);
    }
    EXPECT_EQ(n.external_address(), external);
    EXPECT_TRUE(id_fits_address(n.id(), external));
    EXPECT_EQ(n.table().size(), 3u);
}

// A node near the target that left no longer answers: the lookup stops
// waiting for it after the short timeout and ends before its query would
// have failed, with the nearest that do answer.
TEST(Dht_lookup, ANodeThatLeftDoesNotHoldTheLookupBack) {
    Cfake_network net;
    std::vector<Cnet_address> addresses;
    for (int i = 0; i < 120; i++) {
        Cnet_address a = addr("10.7.0." + std::to_string(i + 1) + ":6881");
        net.add(a, random_node_id());
        addresses.push_back(a);
    }
    for (auto& [a, n] : net.nodes)
        for (auto& [b, m] : net.nodes)
            if (a != b)
                n->table().heard(m->id(), b, net.now, true);
    Cnode_id target = random_node_id();
    std::vector<std::pair<Cnode_id, Cnet_address>> all;
    for (auto& [a, n] : net.nodes)
        if (a != addresses[0])
            all.push_back({n->id(), a});
    std::sort(all.begin(), all.end(),
              [&](const auto& x, const auto& y) { return nearer(target, x.first, y.first); });
    net.nodes.erase(all[0].second); // gone, still in every table
    Cdht_node& asker = *net.nodes[addresses[0]];
    bool done = false;
    std::vector<Cnode_id> answered;
    asker.get_peers(
        target, 0, {},
        [&](const Clookup& l) {
            done = true;
            for (const auto& c : l.candidates())
                if (c.state == Clookup::Ccandidate::answered && answered.size() < 8)
                    answered.push_back(c.id);
        },
        net.now);
    int64_t start = net.now;
    for (int i = 0; i < 1000 && !done; i++)
        net.step();
    ASSERT_TRUE(done);
    EXPECT_LT(net.now - start, Cdht_node::query_timeout_ms);
    ASSERT_EQ(answered.size(), 8u);
    for (size_t i = 0; i < 8; i++)
        EXPECT_EQ(answered[i], all[i + 1].first) << i;
}
