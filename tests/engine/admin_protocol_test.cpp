// The admin port over real loopback sockets: frames to the byte, the command
// table, and bad input that must not stop the engine serving its other links.

#include <random>

#include "engine_helpers.h"

using namespace engine_test;

namespace {

class AdminProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<Cengine>(dir.path);
        ASSERT_TRUE(engine->start());
    }
    int port() const { return engine->admin_port(); }
    // Another link still gets its answer.
    void expect_engine_serves() {
        Cadmin_client other(port());
        ASSERT_TRUE(other.connected);
        EXPECT_EQ(other.request(action("get options")).find("admin port").integer(), port());
    }
    std::string options_reply() const {
        auto n = [](int v) { return "i" + std::to_string(v) + "e"; };
        const Cserver& s = *engine->server;
        return "@d10:admin port" + n(s.bound_admin_port()) + "9:peer port" +
               n(s.bound_peer_port()) + "13:seeding ratioi0e12:tracker port" +
               n(s.bound_tracker_port()) + "11:upload ratei0e12:upload slotsi8ee";
    }

    Ctemp_dir dir;
    std::unique_ptr<Cengine> engine;
};

const std::string get_options_frame = std::string("\0\0\0\x19", 4) + "@d6:action11:get optionse";

TEST_F(AdminProtocol, get_options_to_the_byte) {
    Cadmin_client c(port());
    ASSERT_TRUE(c.send_bytes(get_options_frame));
    std::string expected = options_reply();
    std::string head = c.receive_bytes(4);
    ASSERT_EQ(head.size(), 4u);
    Cstream_reader r(head.data(), 4);
    EXPECT_EQ(r.read_int(4), expected.size());
    EXPECT_EQ(c.receive_bytes(expected.size()), expected);
    // With the default ports the same reply is 114 bytes long.
    EXPECT_EQ(expected.size() - 3 * 5 + 4 + 4 + 4, 114u);
}

TEST_F(AdminProtocol, replies_of_the_command_table) {
    Cadmin_client c(port());
    struct Ccase {
        std::string payload;
        std::string reply;
    } cases[] = {
        {"@d6:action7:unknowne", "@de"},
        {"@de", "@de"},
        {"@i5e", "@de"},
        {"@d6:action10:get statuse", "@d5:filesdee"},
        {"@d6:action13:close torrent4:hash20:aaaaaaaaaaaaaaaaaaaae", "@de"},
        {"@d6:action13:pause torrent4:hash3:abce", "@de"},
    };
    for (const Ccase& k : cases) {
        SCOPED_TRACE(k.payload);
        ASSERT_TRUE(c.send_bytes(Cadmin_client::frame_of_payload(k.payload)));
        EXPECT_EQ(c.receive_frame(), k.reply);
    }
}

TEST_F(AdminProtocol, dropped_payloads_and_keep_alives_get_no_reply) {
    Cadmin_client c(port());
    std::string bytes = Cadmin_client::frame_of_payload("xd6:action11:get optionse") +
                        Cadmin_client::frame_of_payload("@d6:action") + // does not parse
                        Cadmin_client::frame_of_payload("") +           // keep-alive
                        Cadmin_client::frame_of_payload("@d6:action7:unknowne");
    ASSERT_TRUE(c.send_bytes(bytes));
    // Only the last request is answered, so its reply comes first.
    EXPECT_EQ(c.receive_frame(), "@de");
    ASSERT_TRUE(c.send_bytes(get_options_frame));
    EXPECT_EQ(c.receive_frame(), options_reply());
}

TEST_F(AdminProtocol, many_frames_in_one_segment_are_answered_in_order) {
    Cadmin_client c(port());
    std::string bytes;
    for (int i = 0; i < 1000; i++)
        bytes +=
            i % 2 ? get_options_frame : Cadmin_client::frame_of_payload("@d6:action7:unknowne");
    ASSERT_TRUE(c.send_bytes(bytes));
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(c.receive_frame(), i % 2 ? options_reply() : "@de") << i;
}

TEST_F(AdminProtocol, frame_split_at_every_byte) {
    Cadmin_client c(port());
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string bytes = get_options_frame + Cadmin_client::frame_of_payload("@de");
    for (char b : bytes) {
        ASSERT_TRUE(c.send_bytes(std::string(1, b)));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_EQ(c.receive_frame(), options_reply());
    EXPECT_EQ(c.receive_frame(), "@de");
}

// A request as large as the receive ring can hold, padded with an extra key.
std::string padded_request(size_t frame_size) {
    std::string head = "@d6:action11:get options3:pad";
    size_t rest = frame_size - 4 - head.size() - 1; // "e" at the end
    // The padding string "N:" + N bytes fills `rest`.
    for (size_t n = rest; n > 0; n--) {
        std::string len = std::to_string(n) + ":";
        if (len.size() + n == rest)
            return Cadmin_client::frame_of_payload(head + len + std::string(n, 'x') + "e");
    }
    return {};
}

TEST_F(AdminProtocol, largest_frame_is_handled_and_a_length_straddling_the_ring_end_is_read) {
    Cadmin_client c(port());
    // 524286 bytes: the ring then holds its next frame's length across its end.
    std::string big = padded_request(Cadmin_link::receive_size - 2);
    ASSERT_EQ(big.size(), Cadmin_link::receive_size - 2);
    ASSERT_TRUE(c.send_bytes(big));
    EXPECT_EQ(c.receive_frame(), options_reply());
    ASSERT_TRUE(c.send_bytes(get_options_frame));
    EXPECT_EQ(c.receive_frame(), options_reply());
    // The largest frame the ring can hold whole.
    std::string largest = padded_request(Cadmin_link::receive_size - 1);
    ASSERT_TRUE(c.send_bytes(largest));
    EXPECT_EQ(c.receive_frame(), options_reply());
}

TEST_F(AdminProtocol, length_that_can_never_fit_closes_the_link) {
    for (uint32_t n : {uint32_t(Cadmin_link::max_payload + 1), 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(n);
        Cadmin_client c(port());
        std::string head(4, '\0');
        Cstream_writer w(head.data());
        w.write_int(4, n);
        ASSERT_TRUE(c.send_bytes(head + "@d6:action"));
        EXPECT_TRUE(c.closed_by_peer());
    }
    expect_engine_serves();
}

TEST_F(AdminProtocol, garbage_does_not_stop_the_engine) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; round++) {
        Cadmin_client c(port());
        std::string junk(1 + random() % 5000, '\0');
        for (char& b : junk)
            b = static_cast<char>(random());
        c.send_bytes(junk);
    }
    expect_engine_serves();
}

TEST_F(AdminProtocol, client_that_never_reads_stalls_only_itself) {
    for (int i = 0; i < 150; i++) {
        Cbencode_value m = make_metainfo("t" + std::to_string(i));
        ASSERT_EQ(engine->server->add_torrent(m.encode(), dir.path + "/d/" + std::to_string(i)), 0);
    }
    Cadmin_client quiet(port());
    size_t reply_size = 0;
    {
        Cadmin_client c(port());
        c.send_bytes(Cadmin_client::frame(action("get status")));
        reply_size = c.receive_frame().size();
    }
    ASSERT_GT(reply_size, 10000u);
    // Far more reply bytes than the socket buffers and the link's queue hold.
    const int requests = static_cast<int>(3 * (Cadmin_link::pending_limit / reply_size) + 200);
    std::string bytes;
    for (int i = 0; i < requests; i++)
        bytes += Cadmin_client::frame(action("get status"));
    std::thread writer([&] { quiet.send_bytes(bytes); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 3; i++)
        expect_engine_serves();
    // Once it reads, every reply arrives whole and in order.
    for (int i = 0; i < requests; i++)
        ASSERT_EQ(quiet.receive_frame().size(), reply_size) << i;
    writer.join();
}

TEST_F(AdminProtocol, set_options_rules) {
    Cadmin_client c(port());
    Cbencode_value set = action("set options");
    set.set("upload slots", -1);
    set.set("upload rate", "fast");                 // not an integer: 0
    set.set("seeding ratio", int64_t(0x100000003)); // cut to 32 bits: 3
    set.set("admin port", 1);                       // cannot be changed here
    EXPECT_EQ(c.request(set).encode().string(), "de");
    Cbencode_value o = c.request(action("get options"));
    EXPECT_EQ(o.find("upload slots").integer(), 0);
    EXPECT_EQ(o.find("upload rate").integer(), 0);
    EXPECT_EQ(o.find("seeding ratio").integer(), 3);
    EXPECT_EQ(o.find("admin port").integer(), port());
    EXPECT_EQ(engine->server->admin_port(), port());

    // A new peer port moves the listener in the next cycle.
    int next = free_port();
    Cbencode_value move = action("set options");
    move.set("peer port", next);
    c.request(move);
    EXPECT_TRUE(wait_for(
        [&] { return c.request(action("get options")).find("peer port").integer() == next; }));
}

TEST_F(AdminProtocol, open_pause_close_and_status) {
    Cadmin_client c(port());
    Cbencode_value m = make_metainfo("one.bin", 50000);
    std::string hash = info_hash_of(m);
    Cbencode_value open = action("open torrent");
    open.set("torrent", m);
    EXPECT_EQ(c.request(open).encode().string(), "de");
    Cbencode_value status = c.request(action("get status")).find("files");
    ASSERT_EQ(status.dictionary().size(), 1u);
    const Cbencode_value& t = status.find(hash);
    EXPECT_EQ(t.find("name").string(), dir.path + "/Incompletes/one.bin");
    EXPECT_EQ(t.find("size").integer(), 50000);
    EXPECT_EQ(t.find("left").integer(), 50000);
    for (const char* key :
         {"complete", "incomplete", "total downloaded", "total uploaded", "down rate", "up rate"})
        EXPECT_EQ(t.find(key).integer(), 0) << key;

    Cbencode_value pause = action("pause torrent");
    pause.set("hash", hash);
    c.request(pause);
    {
        std::lock_guard<Cserver> g(*engine->server);
        EXPECT_FALSE(engine->server->torrents().front()->running);
    }
    Cbencode_value unpause = action("unpause torrent");
    unpause.set("hash", hash);
    c.request(unpause);
    {
        std::lock_guard<Cserver> g(*engine->server);
        EXPECT_TRUE(engine->server->torrents().front()->running);
    }
    Cbencode_value close = action("close torrent");
    close.set("hash", hash);
    c.request(close);
    EXPECT_EQ(c.request(action("get status")).find("files").dictionary().size(), 0u);
}

TEST_F(AdminProtocol, open_torrent_refuses_names_that_leave_the_folder) {
    Cadmin_client c(port());
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "c:d"}) {
        SCOPED_TRACE(name);
        Cbencode_value m = make_metainfo("x");
        Cbencode_value info = m.find("info");
        info.set("name", name);
        m.set("info", info);
        Cbencode_value open = action("open torrent");
        open.set("torrent", m);
        EXPECT_EQ(c.request(open).encode().string(), "de");
    }
    EXPECT_EQ(c.request(action("get status")).find("files").dictionary().size(), 0u);
}

} // namespace
