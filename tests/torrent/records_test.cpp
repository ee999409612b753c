#include "torrent_test_support.h"

using namespace torrent_test;

namespace {

Cbuffer snapshot(Ctorrent& t, int flags) {
    Cbuffer b;
    size_t n = t.pre_dump(flags);
    unsigned char* w = b.write_start(n);
    Cstream_writer out(w);
    t.dump(out, flags);
    EXPECT_EQ(static_cast<size_t>(out.w() - w), n) << "flags " << flags;
    return b;
}

Cbuffer state_record(const Ctorrent& t, bool intermediate) {
    Cbuffer b;
    size_t n = t.state_size();
    unsigned char* w = b.write_start(n);
    Cstream_writer out(w);
    t.save_state(out, intermediate);
    EXPECT_EQ(static_cast<size_t>(out.w() - w), n);
    return b;
}

std::string hex(const Cbuffer& b) {
    return hex_encode(b.view());
}

} // namespace

TEST(Snapshot, RecordWithoutFlagsHasTheFixedLayout) {
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(make_metainfo("name", {{"", "abc"}}, 16384, false, {"http://a/"})),
              metainfo_error::none);
    Cbuffer b = snapshot(t, 0);
    ASSERT_EQ(b.size(), 100 + 20 + 4u);
    Cstream_reader r(b.data(), b.size());
    EXPECT_EQ(r.read_string(), t.info_hash);
    EXPECT_EQ(r.read_string(), "name");
    EXPECT_EQ(r.read_int(4), 0u); // trackers left out
    EXPECT_EQ(r.read_int(8), 0u);
    EXPECT_EQ(r.read_int(8), 0xffffffffffffffffu); // left -1 before the storage opens
    EXPECT_EQ(r.read_int(8), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(r.read_int(8), 0u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(r.read_int(4), 0u);
    EXPECT_EQ(r.read_int(4), 1u); // running
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(r.read_int(4), 0u);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.short_read());
}

TEST(Snapshot, EveryFlagAddsItsPart) {
    Temp_folder tmp;
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(make_metainfo("m", {{"a", "abc"}, {"d/b", "de"}}, 16384, true,
                                             {"http://a/", "udp://b:1"})),
              metainfo_error::none);
    t.open_storage(tmp / "m");
    t.set_file_priority("/a", -1);
    auto seed = std::make_unique<Fake_link>(ipa("10.0.0.9"), port(65535), 3);
    seed->remote_left_ = 0;
    seed->peer_id = "-XX0001-abcdefghijkl";
    t.links.push_back(std::move(seed));
    t.links.push_back(std::make_unique<Fake_link>(ipa("10.0.0.8"), port(1), 3));
    t.links.push_back(std::make_unique<Fake_link>(ipa("10.0.0.7"), port(1), 2));
    t.leechers = 12;
    t.seeders = -1;
    t.total_uploaded = 0x0102030405060708;

    Cbuffer all = snapshot(t, dump_alerts | dump_files | dump_peers | dump_trackers);
    Cstream_reader r(all.data(), all.size());
    r.read_string();
    EXPECT_EQ(r.read_string(), tmp / "m");
    ASSERT_EQ(r.read_int(4), 2u);
    EXPECT_EQ(r.read_string(), "http://a/");
    EXPECT_EQ(r.read_string(), "udp://b:1");
    EXPECT_EQ(r.read_int(8), 0u);
    EXPECT_EQ(r.read_int(8), 5u); // left: every piece until the pass has checked it
    EXPECT_EQ(r.read_int(8), 5u);
    EXPECT_EQ(r.read_int(8), 0u);
    EXPECT_EQ(r.read_int(8), 0u);
    EXPECT_EQ(r.read_int(8), 0x0102030405060708u);
    r.read_int(4);
    r.read_int(4);
    EXPECT_EQ(r.read_int(4), 1u); // leechers connected (state 3, remote left)
    EXPECT_EQ(r.read_int(4), 1u); // seeders connected
    EXPECT_EQ(r.read_int(4), 12u);
    EXPECT_EQ(r.read_int(4), 0xffffffffu);
    EXPECT_EQ(r.read_int(4), 2u); // still checking
    ASSERT_EQ(r.read_int(4), 3u);
    // The first peer record: address bytes in dotted order, port never sign-extended.
    EXPECT_EQ(hex_encode(r.read_data(8)), "0a00000900"
                                          "00ffff");
    EXPECT_EQ(r.read_string(), "-XX0001-abcdefghijkl");
    r.read_data(8 + 8 + 8 + 4 + 4 + 5);
    r.read_data(2 * (49));
    ASSERT_EQ(r.read_int(4), 0u); // no alerts yet
    ASSERT_EQ(r.read_int(4), 2u);
    EXPECT_EQ(r.read_int(8), 3u); // file left: all of it until the pass reaches it
    EXPECT_EQ(r.read_string(), "/a");
    EXPECT_EQ(r.read_int(4), 0xffffffffu); // priority -1
    EXPECT_EQ(r.read_int(8), 3u);
    EXPECT_EQ(r.read_string(), t.files[0].merkle_hash);
    r.read_data(8);
    EXPECT_EQ(r.read_string(), "/d/b");
    r.read_data(4 + 8);
    EXPECT_EQ(r.read_string().size(), 20u);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.short_read());

    finish_check(t);
    Cbuffer alerts = snapshot(t, dump_alerts);
    EXPECT_EQ(alerts.size(), 100 + 20 + (tmp / "m").size() + t.alerts.pre_dump());
    for (int flags = 0; flags < 16; flags++)
        snapshot(t, flags); // sizes agree with what is written
}

// With dump_peer_addresses each peer record starts with its address as a
// string of 4 or 16 bytes; without it an IPv6 peer's 4 bytes are 0.
TEST(Snapshot, PeerAddressesOfBothFamilies) {
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(make_metainfo("m", {{"a", "abc"}}, 16384)), metainfo_error::none);
    t.links.push_back(std::make_unique<Fake_link>(peer("10.0.0.9", 65535), 3));
    t.links.push_back(std::make_unique<Fake_link>(peer("2001:db8::1", 6881), 3));
    for (bool addresses : {false, true}) {
        SCOPED_TRACE(addresses);
        Cbuffer b = snapshot(t, dump_peers | (addresses ? dump_peer_addresses : 0));
        Cstream_reader r(b.data(), b.size());
        r.read_string();
        r.read_string();
        r.read_data(4 + 6 * 8 + 7 * 4);
        ASSERT_EQ(r.read_int(4), 2u);
        std::string first = addresses ? r.read_string() : std::string(r.read_data(4));
        EXPECT_EQ(hex_encode(first), "0a000009");
        EXPECT_EQ(r.read_int(4), 65535u);
        r.read_string();
        r.read_data(8 + 8 + 8 + 4 + 4 + 5);
        std::string second = addresses ? r.read_string() : std::string(r.read_data(4));
        EXPECT_EQ(hex_encode(second), addresses ? "20010db8000000000000000000000001" : "00000000");
        EXPECT_EQ(r.read_int(4), 6881u);
        r.read_string();
        r.read_data(8 + 8 + 8 + 4 + 4 + 5);
        EXPECT_EQ(r.read_int(4), 0u);
        EXPECT_EQ(r.read_int(4), 0u);
        EXPECT_EQ(r.remaining(), 0u);
    }
}

TEST(SavedState, RecordRoundTrips) {
    Temp_folder tmp;
    Ctorrent t;
    std::vector<File_spec> files = {
        {"a", pattern(40000, 1)}, {"b", pattern(30000, 2)}, {"c", pattern(10, 3)}};
    ASSERT_EQ(t.parse_metainfo(make_metainfo("s", files, 16384, false, {"http://x/", "udp://y:1"})),
              metainfo_error::none);
    write_files(tmp / "s", {files[0]});
    t.open_storage(tmp / "s");
    finish_check(t);
    t.set_file_priority("/a", -10);
    t.set_file_priority("/b", 127);
    t.set_file_priority("/c", -128);
    t.total_downloaded = 123456789012345;
    t.total_uploaded = 42;
    t.add_known_peer(peer("1.2.3.4", 6881));
    t.add_known_peer(peer("10.9.8.7", 1));
    std::swap(t.trackers[0], t.trackers[1]);

    Cbuffer b = state_record(t, true);
    EXPECT_EQ(b.size(), 40 + t.info.size() + (tmp / "s").size() + t.pieces.size() + 3 + 16 +
                            (4 + 9) + (4 + 9));
    // The peer entry of 1.2.3.4:6881 is written 04 03 02 01 00 00 e1 1a.
    EXPECT_NE(hex(b).find("0403020100"
                          "00e11a"),
              std::string::npos);

    Ctorrent back;
    Cstream_reader r(b.data(), b.size());
    ASSERT_EQ(back.load_state(r), 0);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(back.trackers, t.trackers);
    EXPECT_EQ(back.info.string(), t.info.string());
    EXPECT_EQ(back.info_hash, t.info_hash);
    EXPECT_EQ(back.location, tmp / "s");
    EXPECT_EQ(back.total_downloaded, 123456789012345);
    EXPECT_EQ(back.total_uploaded, 42);
    EXPECT_TRUE(back.check_on_open); // incomplete, written while running
    for (size_t i = 0; i < t.pieces.size(); i++) {
        EXPECT_EQ(back.pieces[i].valid, t.pieces[i].valid) << i;
        EXPECT_EQ(back.pieces[i].priority, t.pieces[i].priority) << i;
    }
    EXPECT_EQ(back.files[0].priority, -10);
    EXPECT_EQ(back.files[1].priority, 127);
    EXPECT_EQ(back.files[2].priority, -128);
    EXPECT_EQ(back.known_peers, t.known_peers);
    EXPECT_EQ(back.new_peers, t.known_peers);
    EXPECT_EQ(state_record(back, true).string(), b.string());

    // A complete torrent whose pass ended is saved for a quick pass.
    write_files(tmp / "s", files);
    Ctorrent complete;
    ASSERT_EQ(complete.parse_metainfo(make_metainfo("s", files, 16384)), metainfo_error::none);
    complete.open_storage(tmp / "s");
    finish_check(complete);
    ASSERT_EQ(complete.left, 0);
    Cbuffer c = state_record(complete, true);
    Ctorrent quick;
    Cstream_reader rc(c.data(), c.size());
    ASSERT_EQ(quick.load_state(rc), 0);
    EXPECT_FALSE(quick.check_on_open);
    // Closed during its pass: flag 1 even at shutdown.
    complete.open_storage(tmp / "s");
    complete.check_on_open = true;
    complete.close_storage();
    Cbuffer d = state_record(complete, false);
    Ctorrent again;
    Cstream_reader rd(d.data(), d.size());
    ASSERT_EQ(again.load_state(rd), 0);
    EXPECT_TRUE(again.check_on_open);
}

// IPv6 peers go to a part of their own after the older ones: a record
// without them keeps the older layout byte for byte, and one with them
// reads back whole, the IPv4 entries where they always were.
TEST(SavedState, IPv6PeersRoundTripInTheirOwnPart) {
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(make_metainfo("s", {{"a", "abc"}}, 16384, false, {"http://x/"})),
              metainfo_error::none);
    t.add_known_peer(peer("1.2.3.4", 6881));
    Cbuffer v4_only = state_record(t, true);
    t.add_known_peer(peer("2001:db8::7", 51413));
    t.add_known_peer(peer("fd00::1", 1));
    Cbuffer b = state_record(t, true);
    ASSERT_EQ(b.size(), v4_only.size() + 4 + 4 + 2 * 18 + 4);
    EXPECT_EQ(b.string().substr(0, v4_only.size()), v4_only.string());
    // The tag, two entries (address, then the port in network order), none waiting.
    EXPECT_EQ(hex_encode(b.string().substr(v4_only.size(), 8 + 18)),
              "48567036"
              "00000002"
              "20010db8000000000000000000000007"
              "c8d5");
    Ctorrent back;
    Cstream_reader r(b.data(), b.size());
    ASSERT_EQ(back.load_state(r), 0);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(back.known_peers, t.known_peers);
    EXPECT_EQ(back.new_peers, t.known_peers);
    EXPECT_EQ(state_record(back, true).string(), b.string());
    // Cut anywhere after the tag, the record does not read (a cut inside
    // the tag leaves a record of the older layout, as with the other tags).
    for (size_t n = v4_only.size() + 4; n < b.size(); n++) {
        std::vector<unsigned char> part(b.data(), b.data() + n);
        Ctorrent cut;
        Cstream_reader rc(part.data(), part.size());
        EXPECT_NE(cut.load_state(rc), 0) << n;
    }

    // The same part written byte by byte (the fuzz seed) for a torrent
    // waiting for its info dictionary: known peers, then those of its link.
    Cbuffer seed;
    ASSERT_EQ(seed.read_file(std::string(HARVANE_SOURCE_DIR) +
                             "/fuzz/seeds/torrent_state/waiting_with_ipv6_peers.bin"),
              0);
    Ctorrent waiting;
    Cstream_reader rs(seed.data(), seed.size());
    ASSERT_EQ(waiting.load_state(rs), 0);
    EXPECT_EQ(rs.remaining(), 0u);
    EXPECT_TRUE(waiting.wants_info());
    ASSERT_EQ(waiting.known_peers.size(), 1u);
    EXPECT_EQ(waiting.known_peers.begin()->text(), "[2001:db8::7]:51413");
    ASSERT_EQ(waiting.link_peers.size(), 1u);
    EXPECT_EQ(waiting.link_peers.begin()->text(), "[fd61::2]:6881");
    EXPECT_EQ(waiting.new_peers.size(), 2u);
}

// Names that older versions took and a new one refuses at open (a colon, a
// backslash, more than 255 bytes) still load from the saved state.
TEST(SavedState, TorrentsTakenUnderOlderNameRulesStillLoad) {
    for (const std::string& name :
         {std::string("Movie: Part 2"), std::string("a\\b"), std::string(300, 'n')}) {
        SCOPED_TRACE(name);
        Cbencode_value info = make_metainfo(name, {{"", "abc"}}, 16384).find("info");
        Ctorrent fresh;
        EXPECT_NE(fresh.parse_info(info), metainfo_error::none);
        Ctorrent t;
        ASSERT_EQ(t.parse_info(info, true), metainfo_error::none);
        Cbuffer record = state_record(t, false);
        Cstream_reader r(record.data(), record.size());
        Ctorrent back;
        ASSERT_EQ(back.load_state(r), 0);
        EXPECT_EQ(back.info_hash, t.info_hash);
    }
    // The rules that keep files in their folder hold for saved torrents too.
    for (const std::string& name : {std::string(".."), std::string("a/b")}) {
        Ctorrent t;
        EXPECT_EQ(t.parse_info(make_metainfo("x", {{"", "abc"}}, 16384).find("info"), true),
                  metainfo_error::none);
        Cbencode_value info = make_metainfo("x", {{"", "abc"}}, 16384).find("info");
        info.set("name", name);
        EXPECT_EQ(t.parse_info(info, true), metainfo_error::bad_name) << name;
    }
}

// A torrent that waits for its info dictionary keeps its hash, the name its
// link gave and the peers it was to try, with or without limits; each record
// reads back alone and one after another, and a cut at any byte fails.
TEST(SavedState, TorrentWithoutMetainfo) {
    const struct {
        const char* what;
        std::string name;
        std::vector<std::pair<const char*, int>> peers;
        int upload_limit;
    } cases[] = {
        {"hash alone", "", {}, 0},
        {"name and peers", "A name \xc3\xa9", {{"1.1.1.1", 2}, {"10.0.0.7", 6881}}, 0},
        {"with limits", "n", {{"127.0.0.3", 1}}, 5000},
        {"IPv6 peers", "v6", {{"2001:db8::1", 7}, {"10.0.0.7", 6881}, {"fd12::9", 80}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ctorrent t;
        t.trackers = {"http://a/", "udp://b:1"};
        t.info_hash = std::string(20, 'h');
        t.link_name = c.name;
        t.upload_limit = c.upload_limit;
        for (auto& [a, p] : c.peers)
            t.add_new_peer(peer(a, p));
        t.add_known_peer(peer("2.2.2.2", 3));
        if (c.name == std::string("v6"))
            t.add_known_peer(peer("2001:db8::2", 4));
        ASSERT_TRUE(t.wants_info());
        // Known peers are tried again at the next start too.
        Cpeer_addresses to_try = t.new_peers;
        to_try.insert(t.known_peers.begin(), t.known_peers.end());
        Cbuffer b = state_record(t, true);
        std::string two = b.string() + b.string();
        Cstream_reader r(two.data(), two.size());
        for (int i = 0; i < 2; i++) {
            Ctorrent back;
            ASSERT_EQ(back.load_state(r), 0);
            EXPECT_TRUE(back.wants_info());
            EXPECT_TRUE(back.files.empty());
            EXPECT_EQ(back.info_hash, t.info_hash);
            EXPECT_EQ(back.link_name, c.name);
            EXPECT_EQ(back.trackers, t.trackers);
            EXPECT_EQ(back.upload_limit, c.upload_limit);
            EXPECT_EQ(back.known_peers, t.known_peers);
            EXPECT_EQ(back.new_peers, to_try);
        }
        EXPECT_EQ(r.remaining(), 0u);
        for (size_t n = 0; n < b.size(); n++) {
            std::vector<unsigned char> part(b.data(), b.data() + n);
            Ctorrent back;
            Cstream_reader cut(part.data(), part.size());
            // A cut just before the waiting part reads as a record of the
            // older layout, which names no torrent (the engine skips it).
            // A cut just before the IPv6 part reads as a record without it.
            if (back.load_state(cut) == 0 && !back.info_hash.empty()) {
                EXPECT_EQ(c.name, std::string("v6")) << n;
                for (const Cnet_address& a : back.new_peers)
                    EXPECT_TRUE(a.is_v4()) << n;
            }
        }
    }
    // The older layout: no hash after the record, as such torrents were saved.
    Ctorrent old;
    old.trackers = {"http://a/"};
    Cbuffer b = state_record(old, true);
    EXPECT_EQ(b.size(), 40 + 13u);
    Ctorrent back;
    Cstream_reader r(b.data(), b.size());
    ASSERT_EQ(back.load_state(r), 0);
    EXPECT_EQ(back.info_hash, "");
    EXPECT_FALSE(back.wants_info());
}

// A record in that layout written byte by byte (the fuzz seed), as another
// program would write it.
TEST(SavedState, WaitingRecordWrittenByHandReads) {
    for (const char* name : {"waiting_for_metadata.bin", "waiting_with_limits.bin"}) {
        Cbuffer b;
        ASSERT_EQ(
            b.read_file(std::string(HARVANE_SOURCE_DIR) + "/fuzz/seeds/torrent_state/" + name), 0);
        Ctorrent t;
        Cstream_reader r(b.data(), b.size());
        ASSERT_EQ(t.load_state(r), 0) << name;
        EXPECT_EQ(r.remaining(), 0u) << name;
        EXPECT_TRUE(t.wants_info()) << name;
        EXPECT_EQ(hex_encode(t.info_hash), "000102030405060708090a0b0c0d0e0f10111213");
        EXPECT_EQ(t.link_name, "A name");
        EXPECT_EQ(t.trackers, std::vector<std::string>{"udp://127.0.0.1:6969/announce"});
        EXPECT_EQ(t.new_peers.size(), 3u);
        ASSERT_TRUE(t.new_peers.count(peer("127.0.0.3", 0)));
        EXPECT_EQ(t.new_peers.find(peer("127.0.0.3", 0))->port(), 6882);
        // Written again, the peers it knew are among those to try.
        EXPECT_EQ(state_record(t, false).size(), b.size() + 8) << name;
    }
}

TEST(SavedState, ShortFlagStringLeavesLaterPiecesNotValid) {
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(make_metainfo("s", {{"", pattern(5 * 16384, 1)}}, 16384)),
              metainfo_error::none);
    for (auto& p : t.pieces)
        p.valid = true;
    Cbuffer b = state_record(t, false);
    // Replace the flag string of 5 bytes with one of 2.
    std::string s = b.string();
    size_t head =
        4 + (4 + t.trackers[0].size()) + (4 + t.info.size()) + (4 + t.location.size()) + 8 + 8 + 4;
    std::string edited =
        s.substr(0, head) + std::string("\0\0\0\2\1\1", 6) + s.substr(head + 4 + 5);
    Ctorrent back;
    Cstream_reader r(edited.data(), edited.size());
    ASSERT_EQ(back.load_state(r), 0);
    EXPECT_TRUE(back.pieces[0].valid);
    EXPECT_TRUE(back.pieces[1].valid);
    EXPECT_FALSE(back.pieces[2].valid);
    EXPECT_FALSE(back.pieces[4].valid);
}

TEST(SavedState, TruncatedAtEveryByteNeverReadsPastTheEnd) {
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(
                  make_metainfo("s", {{"a", "abc"}, {"b", "de"}}, 16384, false, {"http://x/"})),
              metainfo_error::none);
    t.add_known_peer(peer("1.2.3.4", 6881));
    Cbuffer b = state_record(t, true);
    for (size_t n = 0; n < b.size(); n++) {
        // A copy of exactly n bytes, so that a read past them is caught by ASan.
        std::vector<unsigned char> part(b.data(), b.data() + n);
        Ctorrent back;
        Cstream_reader r(part.data(), part.size());
        EXPECT_NE(back.load_state(r), 0) << n;
    }
    // Two records: a cut in the second leaves the first whole.
    std::string two = b.string() + b.string();
    for (size_t n = b.size(); n < two.size(); n++) {
        std::vector<unsigned char> part(two.begin(), two.begin() + static_cast<long>(n));
        Cstream_reader r(part.data(), part.size());
        Ctorrent first, second;
        ASSERT_EQ(first.load_state(r), 0);
        EXPECT_EQ(first.info_hash, t.info_hash);
        EXPECT_NE(second.load_state(r), 0) << n;
    }
}

// The snapshot's sizes are computed apart from its writers: one that falls
// short (here links that under-report their records) grows the buffer instead
// of writing past it, and the bytes are those of a rightly sized snapshot.
TEST(Snapshot, SizeThatFallsShortCannotOverrunTheBuffer) {
    class Short_link : public Fake_link {
    public:
        using Fake_link::Fake_link;
        size_t pre_dump(bool) const override { return 0; }
    };
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(
                  make_metainfo("name", {{"a", "abc"}, {"b", "de"}}, 16384, false, {"http://a/"})),
              metainfo_error::none);
    t.alert(1, "an alert");
    for (int i = 0; i < 64; i++) {
        auto l = std::make_unique<Short_link>(ipa("10.0.0.9"), port(1), 3);
        l->peer_id = std::string(20, 'p');
        t.links.push_back(std::move(l));
    }
    size_t true_size = t.pre_dump(15) + 64 * (49 + 20);
    Cbuffer expected;
    unsigned char* e = expected.write_start(true_size);
    Cstream_writer bare(e);
    t.dump(bare, 15);
    ASSERT_EQ(static_cast<size_t>(bare.w() - e), true_size);
    for (size_t reserve : {size_t(0), size_t(1), t.pre_dump(15), true_size, true_size + 1000}) {
        SCOPED_TRACE(reserve);
        Cbuffer b;
        Cstream_writer w(b, reserve);
        t.dump(w, 15);
        w.finish();
        EXPECT_EQ(hex(b), hex(expected));
    }
}
