// The loop's timers run on the monotonic clock: a wall clock stepped back
// (by the user or NTP) stops neither the choke step nor the timeouts.

#include "engine/listeners.h"
#include "engine_helpers.h"
#include "foundation/clock.h"
#include "foundation/socket.h"

namespace engine_test {
namespace {

// The wall clock one hour back for the length of a test.
class Cstepped_back_clock {
public:
    Cstepped_back_clock() { shift_wall_clock_for_tests(-3600); }
    ~Cstepped_back_clock() { shift_wall_clock_for_tests(3600); }
};

Csocket connect_to_peer_port(Cserver& s) {
    Csocket c;
    c.open(SOCK_STREAM, true);
    timeval tv{1, 0};
    c.setsockopt(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (c.connect(loopback_ipa(), htons(static_cast<uint16_t>(s.bound_peer_port()))) != 0)
        c.close();
    return c;
}

// An admin request's round trip: the loop has taken every connection that
// was waiting on its listeners before the request was sent.
void loop_went_round(Cserver& s) {
    Cadmin_client a(s.bound_admin_port());
    ASSERT_TRUE(a.connected);
    ASSERT_TRUE(a.request(action("get options")).find("admin port").integer() > 0);
}

// Reads what comes for up to `timeout_ms`: true once the engine closed the
// connection.
bool closed_by_engine(Csocket& c, int timeout_ms) {
    return wait_for(
        [&] {
            char buffer[4096];
            int n = c.recv(buffer, sizeof buffer);
            return n == 0 || (n < 0 && !Csocket::would_block(Csocket::last_error()));
        },
        timeout_ms);
}

// Reads peer messages (after the 68-byte handshake) until one with `id`
// comes; false when none came within the time.
bool message_comes(Csocket& c, unsigned char id, int timeout_ms) {
    std::string in;
    bool seen = false;
    wait_for(
        [&] {
            char buffer[4096];
            int n = c.recv(buffer, sizeof buffer);
            if (n > 0)
                in.append(buffer, static_cast<size_t>(n));
            size_t at = 68;
            while (in.size() >= at + 4) {
                Cstream_reader r(in.data() + at, 4);
                size_t length = r.read_int(4);
                if (in.size() < at + 4 + length)
                    break;
                if (length > 0 && static_cast<unsigned char>(in[at + 4]) == id)
                    seen = true;
                at += 4 + length;
            }
            return seen || n == 0;
        },
        timeout_ms);
    return seen;
}

TEST(ServerClock, handshake_timeout_runs_with_the_wall_clock_stepped_back) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    Csocket c = connect_to_peer_port(*e.server);
    ASSERT_GE(c.handle(), 0);
    loop_went_round(*e.server);
    Cstepped_back_clock back;
    // A connection that sends no handshake is closed after 5 s.
    EXPECT_TRUE(closed_by_engine(c, 15000));
}

TEST(ServerClock, choke_step_runs_with_the_wall_clock_stepped_back) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    Cbencode_value m = make_metainfo("clock.bin");
    ASSERT_EQ(e.server->add_torrent(m.encode(), dir.path + "/clock.bin"), 0);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<Cserver> g(*e.server);
        return !e.server->torrents().front()->checking();
    }));
    Cstepped_back_clock back;
    Csocket c = connect_to_peer_port(*e.server);
    ASSERT_GE(c.handle(), 0);
    std::string handshake = std::string(1, '\x13') + "BitTorrent protocol" + std::string(8, '\0') +
                            info_hash_of(m) + "-XX0001-abcdefghijkl";
    ASSERT_EQ(c.send(handshake.data(), handshake.size()), 68);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<Cserver> g(*e.server);
        return e.server->torrents().front()->links.size() == 1;
    }));
    // The next choke step (every 10 s) gives the new link, interested, one of
    // the free upload slots.
    const char interested[5] = {0, 0, 0, 1, 2};
    ASSERT_EQ(c.send(interested, sizeof interested), 5);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<Cserver> g(*e.server);
        return e.server->torrents().front()->links.front()->remote_interested();
    }));
    advance_monotonic_clock_for_tests(std::chrono::seconds(11));
    EXPECT_TRUE(message_comes(c, 1, 15000)) << "unchoke";
}

} // namespace
} // namespace engine_test
