// The admin port over real loopback sockets: frames to the byte, the command
// table, and bad input that must not stop the engine serving its other links.

#include <random>

#include "engine_helpers.h"
#include "foundation/text.h"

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
        // A new connection, so an answer shows that the engine still accepts and serves links
        // after whatever the test did to another one.
        Cadmin_client other(port());
        ASSERT_TRUE(other.connected);
        EXPECT_EQ(other.request(action("get options")).find("admin port").integer(), port());
    }
    // Spelled out by hand, so that the test does not lean on the encoder it checks. The keys stand
    // in sorted order, as bencode requires, and the leading "@" belongs to the payload. Only the
    // three ports differ from run to run; the other values are what a new engine reports.
    std::string options_reply() const {
        auto n = [](int v) { return "i" + std::to_string(v) + "e"; };
        const Cserver& s = *engine->server;
        return "@d10:admin port" + n(s.bound_admin_port()) +
               "13:download ratei0e10:encryption6:prefer15:local discoveryi0e9:peer port" +
               n(s.bound_peer_port()) + "12:port mappingi0e13:seeding ratioi0e12:tracker port" +
               n(s.bound_tracker_port()) + "11:upload ratei0e12:upload slotsi8ee";
    }

    // Declared before the engine and so destroyed after it: the engine stops before its folder
    // goes away.
    Ctemp_dir dir;
    std::unique_ptr<Cengine> engine;
};

// 0x19 is 25, the payload length with its "@": 1 + 1 + 8 + 14 + 1. The length is given to
// std::string because the zero bytes would otherwise end the text at once.
const std::string get_options_frame = std::string("\0\0\0\x19", 4) + "@d6:action11:get optionse";

TEST_F(AdminProtocol, get_options_to_the_byte) {
    Cadmin_client c(port());
    ASSERT_TRUE(c.send_bytes(get_options_frame));
    std::string expected = options_reply();
    std::string head = c.receive_bytes(4);
    ASSERT_EQ(head.size(), 4u);
    Cstream_reader r(head.data(), 4);
    // The length counts the payload with its "@", but not its own four bytes.
    EXPECT_EQ(r.read_int(4), expected.size());
    EXPECT_EQ(c.receive_bytes(expected.size()), expected);
    // With the default ports the same reply is 193 bytes long.
    EXPECT_EQ(expected.size() - 3 * 5 + 4 + 4 + 4, 193u);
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
    // An unknown action, no action, a payload that is no dictionary, and a hash that names no
    // torrent all get the empty dictionary. The rows share one link, so none of them may close it.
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
    // A second request, since a late reply to one of the dropped frames would show up in front of
    // this one's.
    ASSERT_TRUE(c.send_bytes(get_options_frame));
    EXPECT_EQ(c.receive_frame(), options_reply());
}

TEST_F(AdminProtocol, many_frames_in_one_segment_are_answered_in_order) {
    Cadmin_client c(port());
    std::string bytes;
    // Odd frames ask for the options and even ones get the empty reply, so two neighbouring
    // replies that were swapped, or one that was lost, show up at once.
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
    // Without this the kernel could join the single bytes into larger segments. Together with the
    // pause below it lets the engine meet the length and the payload in pieces.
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
    // What is left for the padding string once the 4 length bytes, the head and the closing "e"
    // are taken off.
    size_t rest = frame_size - 4 - head.size() - 1; // "e" at the end
    // The padding string "N:" + N bytes fills `rest`.
    for (size_t n = rest; n > 0; n--) {
        // The digits of the length take room too, so n is searched for from above. With 102 bytes
        // to fill, n = 100 would need 4 + 100 = 104, and n = 99 fits with 3 + 99.
        std::string len = std::to_string(n) + ":";
        if (len.size() + n == rest)
            return Cadmin_client::frame_of_payload(head + len + std::string(n, 'x') + "e");
    }
    // Some sizes cannot be met: 103 bytes lie between n = 99, which fills 102, and n = 100, which
    // fills 104.
    return {};
}

TEST_F(AdminProtocol, largest_frame_is_handled_and_a_length_straddling_the_ring_end_is_read) {
    Cadmin_client c(port());
    // 524286 bytes: the ring then holds its next frame's length across its end.
    std::string big = padded_request(Cadmin_link::receive_size - 2);
    ASSERT_EQ(big.size(), Cadmin_link::receive_size - 2);
    ASSERT_TRUE(c.send_bytes(big));
    EXPECT_EQ(c.receive_frame(), options_reply());
    // This frame begins two bytes before the end of the ring, so half of its length field lies at
    // the end and half at the start.
    ASSERT_TRUE(c.send_bytes(get_options_frame));
    EXPECT_EQ(c.receive_frame(), options_reply());
    // The largest frame the ring can hold whole.
    std::string largest = padded_request(Cadmin_link::receive_size - 1);
    ASSERT_TRUE(c.send_bytes(largest));
    EXPECT_EQ(c.receive_frame(), options_reply());
}

TEST_F(AdminProtocol, length_that_can_never_fit_closes_the_link) {
    // Above the ring only "open torrent" is read, and it only up to the
    // metainfo limit.
    struct Ccase {
        uint32_t n;
        std::string start;
    } cases[] = {
        {uint32_t(Cadmin_link::max_payload + 1), "@d6:action11:get options"},
        {uint32_t(Cadmin_link::max_payload + 1), "@d6:action10:get status"},
        {uint32_t(Cadmin_link::max_open_payload + 1), "@d6:action12:open torrent7:torrent"},
        {0x80000000u, "@d6:action12:open torrent7:torrent"},
        {0xffffffffu, "@d6:action"},
    };
    for (const Ccase& k : cases) {
        SCOPED_TRACE(k.n);
        Cadmin_client c(port());
        std::string head(4, '\0');
        Cstream_writer w(head.data());
        w.write_int(4, k.n);
        // Only the length and the first bytes of the payload are sent. The link has to close on
        // these alone; if it waited for the rest, it would wait for bytes that never come.
        ASSERT_TRUE(c.send_bytes(head + k.start));
        EXPECT_TRUE(c.closed_by_peer());
    }
    expect_engine_serves();
    // The count is shared by all links, so 0 means that no refused request left a large buffer
    // behind. It is polled because the engine lets go of its links in its own time.
    EXPECT_TRUE(wait_for([] { return Cadmin_link::large_bytes() == 0; }));
}

// A torrent whose metainfo is far above the receive ring: 40 000 pieces take
// 800 000 bytes of hashes.
Cbencode_value large_metainfo(const std::string& name) {
    // The 5 bytes taken off make the last piece a short one while the number of pieces stays
    // 40000.
    return make_metainfo(name, int64_t(40000) * 16384 - 5, 16384);
}

TEST_F(AdminProtocol, open_torrent_above_the_ring_is_read_and_the_link_goes_on) {
    Cadmin_client c(port());
    Cbencode_value m = large_metainfo("large.bin");
    Cbencode_value open = action("open torrent");
    open.set("torrent", m);
    std::string frame = Cadmin_client::frame(open);
    // Makes sure that the frame cannot fit the ring, or the test would pass by the ordinary path.
    ASSERT_GT(frame.size(), Cadmin_link::receive_size);
    // With the next request in the same bytes, and split so that the ring
    // fills first.
    ASSERT_TRUE(c.send_bytes(frame.substr(0, 1000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(c.send_bytes(frame.substr(1000) + get_options_frame));
    // The options request travelled right behind the metainfo. Two correct replies show that the
    // large read stopped exactly at the end of its frame and left the following bytes to the next
    // one.
    EXPECT_EQ(c.receive_frame(), "@d6:result5:addede");
    EXPECT_EQ(c.receive_frame(), options_reply());
    EXPECT_EQ(
        c.request(action("get status")).find("files").find(info_hash_of(m)).find("size").integer(),
        int64_t(40000) * 16384 - 5);
    // The same again is already open; nothing large is held afterwards.
    EXPECT_EQ(c.request(open).find("result").string(), "already open");
    EXPECT_TRUE(wait_for([] { return Cadmin_link::large_bytes() == 0; }));
}

TEST_F(AdminProtocol, open_torrent_replies_say_what_became_of_it) {
    Cadmin_client c(port());
    Cbencode_value m = make_metainfo("one.bin");
    Cbencode_value open = action("open torrent");
    open.set("torrent", m);
    EXPECT_EQ(c.request(open).encode().string(), "d6:result5:addede");
    EXPECT_EQ(c.request(open).encode().string(), "d6:result12:already opene");
    Cbencode_value info = m.find("info");
    // 100 is below the smallest piece length. The change also gives the dictionary another info
    // hash, so the request cannot be answered with "already open".
    info.set("piece length", 100);
    m.set("info", info);
    open.set("torrent", m);
    EXPECT_EQ(
        c.request(open).encode().string(),
        "d5:error" +
            std::to_string(std::string("the piece length is outside 16384 to 16777216").size()) +
            ":the piece length is outside 16384 to 16777216" + "6:result7:refusede");
    // A string where the metainfo dictionary belongs is answered with a refusal as well, and the
    // link stays open.
    open.set("torrent", "not a dictionary");
    EXPECT_EQ(c.request(open).find("result").string(), "refused");
}

// "open link": a magnet or zevp link becomes a torrent known by its hash;
// the same hash again, in any spelling, is already open; a refusal says
// which rule failed.
TEST_F(AdminProtocol, open_link_replies_say_what_became_of_it) {
    Cadmin_client c(port());
    const std::string hex = "0123456789abcdef0123456789abcdef01234567";
    const std::string hash = hex_decode(hex);
    const struct {
        std::string link;
        std::string result;
        std::string error;
    } cases[] = {
        {"magnet:?xt=urn:btih:" + hex + "&dn=Named", "added", ""},
        {"magnet:?xt=urn:btih:" + hex, "already open", ""},
        {"magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH", "already open", ""},
        {"zevp:///" + hex + "/", "already open", ""},
        {"zevp:///" + std::string(40, 'e') + "/", "added", ""},
        {"magnet:?tr=http://t/", "refused",
         "the magnet link has no xt=urn:btih: parameter naming the torrent"},
        {"magnet:?xt=urn:btih:" + hex + "0", "refused",
         "the btih info hash is neither 40 hexadecimal digits nor 32 base32 characters"},
        {"http://example/a.torrent", "refused", "not a magnet: or zevp:// link"},
        {"", "refused", "not a magnet: or zevp:// link"},
    };
    // The rows depend on their order: the first adds the torrent, and the next three name the same
    // 20 bytes in other ways. The base32 form has 32 characters of 5 bits, the hexadecimal one 40
    // digits of 4 bits, 160 bits each.
    for (const auto& k : cases) {
        Cbencode_value open = action("open link");
        open.set("link", k.link);
        Cbencode_value reply = c.request(open);
        EXPECT_EQ(reply.find("result").string(), k.result) << k.link;
        EXPECT_EQ(reply.find("error").string(), k.error) << k.link;
        if (k.result != "refused") {
            // Both "added" and "already open" return the hash as 20 raw bytes, whatever spelling
            // the link used.
            EXPECT_EQ(reply.find("hash").string().size(), 20u) << k.link;
        }
    }
    Cbencode_value status = c.request(action("get status"));
    const Cbencode_value& t = status.find("files").find(hash);
    // The name came with the first link; the later links without one have not cleared it.
    EXPECT_EQ(t.find("name").string(), "Named");
    // A link carries no metainfo, so the torrent has no size yet and says that it is still getting
    // its metadata.
    EXPECT_EQ(t.find("getting metadata").integer(), 1);
    EXPECT_EQ(t.find("size").integer(), 0);
    // Two different hashes were accepted, and the refused links added nothing.
    EXPECT_EQ(status.find("files").dictionary().size(), 2u);
    expect_engine_serves();
}

TEST_F(AdminProtocol, garbage_does_not_stop_the_engine) {
    // A fixed seed gives the same junk in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; round++) {
        Cadmin_client c(port());
        std::string junk(1 + random() % 5000, '\0');
        for (char& b : junk)
            b = static_cast<char>(random());
        // The result is not checked: the engine may close the link while the junk, 1 to 5000 bytes
        // of it, is still being sent.
        c.send_bytes(junk);
    }
    expect_engine_serves();
}

TEST_F(AdminProtocol, client_that_never_reads_stalls_only_itself) {
    // Many torrents make one status reply large, so that a moderate number of requests is enough
    // to fill the link's queue.
    for (int i = 0; i < 150; i++) {
        Cbencode_value m = make_metainfo("t" + std::to_string(i));
        ASSERT_EQ(engine->server->add_torrent(m.encode(), dir.path + "/d/" + std::to_string(i)), 0);
    }
    Cadmin_client quiet(port());
    size_t reply_size = 0;
    {
        Cadmin_client c(port());
        // Measured on a link of its own, so that the quiet client has received nothing when its
        // test begins.
        c.send_bytes(Cadmin_client::frame(action("get status")));
        reply_size = c.receive_frame().size();
    }
    ASSERT_GT(reply_size, 10000u);
    // Far more reply bytes than the socket buffers and the link's queue hold.
    const int requests = static_cast<int>(3 * (Cadmin_link::pending_limit / reply_size) + 200);
    std::string bytes;
    for (int i = 0; i < requests; i++)
        bytes += Cadmin_client::frame(action("get status"));
    // Sending needs its own thread: with its replies unread the link may stop taking requests, and
    // send_bytes would then block this thread before it could check the other links.
    std::thread writer([&] { quiet.send_bytes(bytes); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 3; i++)
        expect_engine_serves();
    // Once it reads, every reply arrives whole and in order.
    for (int i = 0; i < requests; i++)
        ASSERT_EQ(quiet.receive_frame().size(), reply_size) << i;
    // Joined only after the replies have been read, because until then the writer may still be
    // waiting for room to send.
    writer.join();
}

TEST_F(AdminProtocol, set_options_rules) {
    Cadmin_client c(port());
    Cbencode_value set = action("set options");
    set.set("upload slots", -1);
    set.set("upload rate", "fast");                 // not an integer: 0
    // 0x100000003 is 2^32 + 3, so its low 32 bits are 3. The download rate, tested further down,
    // refuses the same value instead.
    set.set("seeding ratio", int64_t(0x100000003)); // cut to 32 bits: 3
    set.set("admin port", 1);                       // cannot be changed here
    EXPECT_EQ(c.request(set).encode().string(), "de");
    Cbencode_value o = c.request(action("get options"));
    EXPECT_EQ(o.find("upload slots").integer(), 0);
    EXPECT_EQ(o.find("upload rate").integer(), 0);
    EXPECT_EQ(o.find("seeding ratio").integer(), 3);
    // The request with the admin port in it still succeeds; that key is ignored, in the reply as
    // well as in the server's own setting.
    EXPECT_EQ(o.find("admin port").integer(), port());
    EXPECT_EQ(engine->server->admin_port(), port());

    // A new peer port moves the listener in the next cycle.
    int next = free_port();
    Cbencode_value move = action("set options");
    move.set("peer port", next);
    c.request(move);
    // Asked again and again, since the reply to "set options" can come before the listener has
    // moved.
    EXPECT_TRUE(wait_for(
        [&] { return c.request(action("get options")).find("peer port").integer() == next; }));
}

TEST_F(AdminProtocol, open_pause_close_and_status) {
    Cadmin_client c(port());
    Cbencode_value m = make_metainfo("one.bin", 50000);
    std::string hash = info_hash_of(m);
    Cbencode_value open = action("open torrent");
    open.set("torrent", m);
    EXPECT_EQ(c.request(open).encode().string(), "d6:result5:addede");
    Cbencode_value status = c.request(action("get status")).find("files");
    ASSERT_EQ(status.dictionary().size(), 1u);
    const Cbencode_value& t = status.find(hash);
    // A torrent that still lacks data is reported with its path in the Incompletes folder, not
    // with the bare name from the metainfo.
    EXPECT_EQ(t.find("name").string(), dir.path + "/Incompletes/one.bin");
    EXPECT_EQ(t.find("size").integer(), 50000);
    EXPECT_EQ(t.find("left").integer(), 50000);
    for (const char* key :
         {"complete", "incomplete", "total downloaded", "total uploaded", "down rate", "up rate"})
        EXPECT_EQ(t.find(key).integer(), 0) << key;

    Cbencode_value pause = action("pause torrent");
    pause.set("hash", hash);
    // request waits for the reply, so the pause has been handled by the time the flag is read
    // below.
    c.request(pause);
    {
        // The engine's own thread works on the torrents, so they are read under the server's lock.
        // The block ends before the next request, which the engine might not answer while the lock
        // is held here.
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

// The download rate of the engine and the limits of one torrent: values
// that are no rate are refused with the reason, and change nothing.
TEST_F(AdminProtocol, rate_limits_and_their_refusals) {
    Cadmin_client c(port());
    Cbencode_value m = make_metainfo("one.bin", 50000);
    std::string hash = info_hash_of(m);
    Cbencode_value open = action("open torrent");
    open.set("torrent", m);
    ASSERT_EQ(c.request(open).find("result").string(), "added");
    struct Ccase {
        Cbencode_value value;
        std::string error; // empty: taken
    };
    const std::string negative = " cannot be negative (0 means no limit)";
    const std::string too_large = " is above the largest limit, 2147483647 bytes per second";
    const Ccase cases[] = {
        {int64_t(5000), ""},
        {int64_t(0), ""},
        {int64_t(2147483647), ""},
        {int64_t(-1), negative},
        {int64_t(2147483648), too_large},
        {int64_t(0x100000003), too_large}, // not cut to 32 bits
        {"fast", " needs a whole number of bytes per second"},
    };
    // These hold the last values that were taken, and so what must still be reported after a
    // refusal. The third row leaves 2147483647 in all of them, and the four refused rows after it
    // must not change that.
    int64_t engine_rate = 0;
    int64_t up = 0;
    int64_t down = 0;
    for (const Ccase& k : cases) {
        SCOPED_TRACE(k.value.encode().string());
        Cbencode_value set = action("set options");
        set.set("download rate", k.value);
        // Sent along as a witness: a refused rate must refuse the whole request, so the slots then
        // stay at 8 and do not become 3.
        set.set("upload slots", 3); // changes only with the request
        Cbencode_value reply = c.request(set);
        Cbencode_value options = c.request(action("get options"));
        if (k.error.empty()) {
            EXPECT_EQ(reply.encode().string(), "de");
            engine_rate = k.value.integer();
            EXPECT_EQ(options.find("upload slots").integer(), 3);
        } else {
            // The error begins with the key that was refused, so a client can tell which of
            // several values it has to correct.
            EXPECT_EQ(reply.find("error").string(), "download rate" + k.error);
            EXPECT_EQ(options.find("upload slots").integer(), 8);
        }
        EXPECT_EQ(options.find("download rate").integer(), engine_rate);
        EXPECT_EQ(engine->server->download_rate(), engine_rate);
        // Back to the starting value of 8, or the next refused row would find the 3 left by an
        // accepted one.
        Cbencode_value put_back = action("set options");
        put_back.set("upload slots", 8);
        c.request(put_back);

        // Each limit is set alone and both are compared afterwards, which shows that a request
        // with one key leaves the other limit as it was.
        for (const char* key : {"upload limit", "download limit"}) {
            Cbencode_value limits = action("set torrent limits");
            limits.set("hash", hash);
            limits.set(key, k.value);
            reply = c.request(limits);
            bool up_key = std::string(key) == "upload limit";
            if (k.error.empty()) {
                EXPECT_EQ(reply.encode().string(), "de");
                (up_key ? up : down) = k.value.integer();
            } else {
                EXPECT_EQ(reply.find("error").string(), key + k.error);
            }
            Cbencode_value status = c.request(action("get status"));
            const Cbencode_value& t = status.find("files").find(hash);
            EXPECT_EQ(t.find("upload limit").integer(), up);
            EXPECT_EQ(t.find("download limit").integer(), down);
        }
    }
    // Both at once, and a torrent the engine does not have.
    Cbencode_value both = action("set torrent limits");
    both.set("hash", hash);
    both.set("upload limit", 1000);
    both.set("download limit", 2000);
    EXPECT_EQ(c.request(both).encode().string(), "de");
    int u = 0;
    int d = 0;
    // Read from the server directly, upload first, to show that the limits reached the torrent and
    // not just the status reply.
    ASSERT_EQ(engine->server->torrent_rate_limits(hash, u, d), 0);
    EXPECT_EQ(u, 1000);
    EXPECT_EQ(d, 2000);
    both.set("hash", std::string(20, 'x'));
    EXPECT_EQ(c.request(both).find("error").string(), "no torrent has that info hash");
}

TEST_F(AdminProtocol, open_torrent_refuses_names_that_leave_the_folder) {
    Cadmin_client c(port());
    // An empty name, the two dot names, both kinds of separator, a colon, and 256 characters, one
    // more than common file systems allow for a name.
    for (const std::string& name :
         {std::string(), std::string("."), std::string(".."), std::string("a/b"),
          std::string("a\\b"), std::string("c:d"), std::string(256, 'n')}) {
        SCOPED_TRACE(name);
        Cbencode_value m = make_metainfo("x");
        Cbencode_value info = m.find("info");
        info.set("name", name);
        m.set("info", info);
        Cbencode_value open = action("open torrent");
        open.set("torrent", m);
        Cbencode_value reply = c.request(open);
        EXPECT_EQ(reply.find("result").string(), "refused");
        // The reason has to mention the name, or a refusal for some other fault of the metainfo
        // would pass unnoticed.
        EXPECT_NE(reply.find("error").string().find("name"), std::string::npos)
            << reply.find("error").string();
    }
    EXPECT_EQ(c.request(action("get status")).find("files").dictionary().size(), 0u);
}

// Hostile clients: too many of them, or ones that stop halfway.
class AdminLimits : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<Cengine>(dir.path);
        // Small limits that a test can reach quickly: 8 links, and 400 ms for a link that makes no
        // progress. They are set before the start, so no link is ever accepted under other values.
        engine->server->admin_link_limit(8);
        engine->server->admin_idle_ms(400);
        ASSERT_TRUE(engine->start());
    }
    size_t links() {
        // Links come and go on the engine's thread, hence the lock.
        std::lock_guard<Cserver> g(*engine->server);
        return engine->server->admin_link_count();
    }
    Ctemp_dir dir;
    std::unique_ptr<Cengine> engine;
};

TEST_F(AdminLimits, links_above_the_limit_are_closed_and_room_comes_back) {
    std::vector<std::unique_ptr<Cadmin_client>> held;
    for (int i = 0; i < 8; i++) {
        held.push_back(std::make_unique<Cadmin_client>(engine->admin_port()));
        // The answer proves that the engine has accepted the link. A mere connect can succeed
        // while the connection still waits in the kernel's queue, and the count below would then
        // be too low.
        ASSERT_EQ(held.back()->request(action("get options")).find("admin port").integer(),
                  engine->admin_port());
    }
    EXPECT_EQ(links(), 8u);
    for (int i = 0; i < 3; i++) {
        Cadmin_client extra(engine->admin_port());
        // The connect itself may succeed; the limit shows in the engine closing the link
        // afterwards.
        EXPECT_TRUE(extra.closed_by_peer()) << i;
    }
    EXPECT_EQ(links(), 8u);
    // Idle links without a partial request stay; when one leaves, a new
    // client is served.
    held.pop_back();
    // The engine notices the closed link only after a while. A client that came sooner could still
    // be counted as the ninth and be turned away.
    ASSERT_TRUE(wait_for([&] { return links() == 7u; }));
    Cadmin_client next(engine->admin_port());
    EXPECT_EQ(next.request(action("get options")).find("admin port").integer(),
              engine->admin_port());
    // The seven older links were not touched by the refusals or by the newcomer.
    for (auto& h : held)
        EXPECT_EQ(h->request(action("get options")).find("admin port").integer(),
                  engine->admin_port());
}

TEST_F(AdminLimits, partial_requests_and_unread_replies_time_out) {
    for (int i = 0; i < 150; i++) {
        Cbencode_value m = make_metainfo("t" + std::to_string(i));
        ASSERT_EQ(engine->server->add_torrent(m.encode(), dir.path + "/d/" + std::to_string(i)), 0);
    }
    Cadmin_client quiet(engine->admin_port()); // sends nothing: stays
    std::string frame = Cadmin_client::frame(action("get options"));
    Cadmin_client half_length(engine->admin_port());
    // Two of the four length bytes, so the engine does not even know how long the request is.
    ASSERT_TRUE(half_length.send_bytes(frame.substr(0, 2)));
    Cadmin_client half_payload(engine->admin_port());
    // The whole frame but its last byte: a request that is nearly complete must time out too.
    ASSERT_TRUE(half_payload.send_bytes(frame.substr(0, frame.size() - 1)));
    Cadmin_client half_large(engine->admin_port());
    Cbencode_value open = action("open torrent");
    open.set("torrent", large_metainfo("large.bin"));
    // The hashes alone take 800000 bytes, so 700000 bytes are more than the ring holds and still
    // not the whole frame. This link stops in the middle of a large read.
    ASSERT_TRUE(half_large.send_bytes(Cadmin_client::frame(open).substr(0, 700000)));
    EXPECT_TRUE(half_length.closed_by_peer());
    EXPECT_TRUE(half_payload.closed_by_peer());
    EXPECT_TRUE(half_large.closed_by_peer());
    // Closing the half-sent large request must also give back the memory it held.
    EXPECT_TRUE(wait_for([] { return Cadmin_link::large_bytes() == 0; }));

    // A client that asks and never reads: its replies fill the socket buffers
    // and the link's queue, and then make no progress.
    int small = 4096;
    Cadmin_client deaf(engine->admin_port());
    setsockopt(deaf.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The quiet and the deaf link. Without this wait the count could still be 1, with the deaf
    // client not yet accepted, and the later wait for 1 would succeed before anything had timed
    // out.
    ASSERT_TRUE(wait_for([&] { return links() == 2u; }));
    std::string requests;
    for (int i = 0; i < 400; i++)
        requests += Cadmin_client::frame(action("get status"));
    std::thread writer([&] { deaf.send_bytes(requests); });
    EXPECT_TRUE(wait_for([&] { return links() == 1u; }));
    // Once the engine has closed the link, a send that was blocked on it fails and the thread can
    // end.
    writer.join();
    // The quiet client has been idle for longer than 400 ms and is still served: the time limit
    // applies to unfinished requests and unread replies, not to silence.
    EXPECT_EQ(quiet.request(action("get options")).find("admin port").integer(),
              engine->admin_port());
}

} // namespace
