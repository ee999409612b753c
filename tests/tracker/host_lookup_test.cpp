// Asynchronous host lookups against a name server of the test's own on
// loopback: answers, missing names, a server that never answers, and the
// tracker client resolving its tracker's name that way.

#include "tracker/host_lookup.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_http_tracker.h"
#include "foundation/bencode.h"
#include "foundation/socket_set.h"
#include "tracker/tracker_client.h"
#include "tracker_fixtures.h"

namespace {

// Answers A and AAAA queries: names starting "missing" do not exist, names
// starting "silent" get no answer, names starting "six" are ::1 only, names
// starting "dual" are ::1 and 127.0.0.1, every other name is 127.0.0.1.
class Cfake_name_server {
public:
    Cfake_name_server() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Cfake_name_server() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int queries() const { return queries_; }
    // Address the last query came from, network order.
    uint32_t last_sender() const { return last_sender_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            unsigned char q[512];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 17)
                continue;
            queries_++;
            last_sender_ = from.sin_addr.s_addr;
            size_t end = 12;
            std::string name;
            while (end < size_t(n) && q[end]) {
                if (!name.empty())
                    name += '.';
                name.append(reinterpret_cast<char*>(q + end + 1), q[end]);
                end += q[end] + 1u;
            }
            end += 5; // the zero label, type and class
            if (end > size_t(n) || name.rfind("silent", 0) == 0)
                continue;
            bool missing = name.rfind("missing", 0) == 0;
            bool aaaa = q[end - 4] == 0 && q[end - 3] == 28;
            bool six = name.rfind("six", 0) == 0, dual = name.rfind("dual", 0) == 0;
            bool answer = !missing && (aaaa ? six || dual : !six);
            std::string r(reinterpret_cast<char*>(q), end);
            r[2] = char(0x81);
            r[3] = char(missing ? 0x83 : 0x80);
            r[6] = 0;
            r[7] = answer ? 1 : 0; // answers
            r[8] = r[9] = r[10] = r[11] = 0;
            if (answer && aaaa)
                r += std::string("\xc0\x0c\0\x1c\0\x01\0\0\0\x3c\0\x10", 12) +
                     std::string(15, '\0') + "\x01";
            else if (answer)
                r += std::string("\xc0\x0c\0\x01\0\x01\0\0\0\x3c\0\x04\x7f\0\0\x01", 16);
            sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::atomic<uint32_t> last_sender_{0};
    std::thread thread_;
};

class HostLookup : public ::testing::Test {
protected:
    void SetUp() override {
        Chost_lookup::set_sources("b");
        Chost_lookup::set_servers(dns.address());
    }
    void TearDown() override {
        Chost_lookup::set_servers("");
        Chost_lookup::set_sources("f");
    }
    // Drives a lookup as the loop would until it ends.
    Chost_lookup::t_status finish(Chost_lookup& l, bool& used_sockets) {
        used_sockets = false;
        wait_for(
            [&] {
                Csocket_set r, w, e;
                if (l.pre_select(r, w) >= 0)
                    used_sockets = true;
                wait_sets(r, w, e, 20);
                l.post_select(r, w);
                return l.status() != Chost_lookup::ls_pending;
            },
            std::chrono::seconds(30));
        return l.status();
    }
    Cfake_name_server dns;
};

} // namespace

TEST_F(HostLookup, ResolvesThroughTheLoop) {
    struct {
        const char* name;
        Chost_lookup::t_status status;
    } cases[] = {
        {"tracker.test", Chost_lookup::ls_done},
        {"missing.test", Chost_lookup::ls_failed},
        {"silent.test", Chost_lookup::ls_failed}, // after the resolver's time-outs
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        Chost_lookup l(c.name);
        EXPECT_EQ(l.status(), Chost_lookup::ls_pending);
        bool used_sockets;
        EXPECT_EQ(finish(l, used_sockets), c.status);
        EXPECT_TRUE(used_sockets);
        if (c.status == Chost_lookup::ls_done) {
            EXPECT_EQ(l.ipa(), dotted("127.0.0.1"));
        }
    }
    EXPECT_GE(dns.queries(), 3);
}

TEST_F(HostLookup, DottedAddressesNeedNoLookup) {
    Chost_lookup l("127.0.0.9");
    EXPECT_EQ(l.status(), Chost_lookup::ls_done);
    EXPECT_EQ(l.ipa(), dotted("127.0.0.9"));
    Csocket_set r, w;
    EXPECT_EQ(l.pre_select(r, w), -1);
    EXPECT_EQ(dns.queries(), 0);
}

TEST_F(HostLookup, CancelledLookupLeavesNothingBehind) {
    auto l = std::make_unique<Chost_lookup>("silent.test");
    Csocket_set r, w, e;
    l->pre_select(r, w);
    l.reset(); // while the query is out
    EXPECT_TRUE(wait_for([&] { return dns.queries() >= 1; }, std::chrono::seconds(10)));
}

TEST_F(HostLookup, TrackerClientResolvesItsTracker) {
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("interval", 1800);
    d.set("complete", 4);
    d.set("peers", std::string("\x7f\0\0\x05\x1a\xe1", 6));
    Cfake_http_tracker http("HTTP/1.0 200 OK\r\n\r\n" + d.encode().string());
    Cfake_torrent t;
    t.list = {"http://missing.test:" + std::to_string(http.port()) + "/announce",
              "http://tracker.test:" + std::to_string(http.port()) + "/announce"};
    Ctracker_client c(t);
    ASSERT_TRUE(drive_until(c, [&] {
        return t.seeders == 4 && c.state() == Ctracker_client::st_idle;
    })) << t.alert_text();
    EXPECT_GE(dns.queries(), 2); // both names went to the name server
    EXPECT_TRUE(t.has_alert("Tracker: gethostbyname failed"));
    EXPECT_TRUE(t.has_alert("Tracker: IPA: 127.0.0.1"));
    EXPECT_EQ(t.list[0], "http://tracker.test:" + std::to_string(http.port()) + "/announce");
    EXPECT_EQ(t.peers.size(), 1u);
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_NE(http.requests()[0].find("\r\nHost: tracker.test:" + std::to_string(http.port())),
              std::string::npos);
}

TEST_F(HostLookup, QueriesLeaveFromTheBindAddress) {
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("interval", 1800);
    d.set("complete", 4);
    d.set("peers", std::string("\x7f\0\0\x05\x1a\xe1", 6));
    Cfake_http_tracker http("HTTP/1.0 200 OK\r\n\r\n" + d.encode().string());
    Cfake_torrent t;
    t.list = {"http://tracker.test:" + std::to_string(http.port()) + "/announce"};
    t.bind_address = dotted("127.0.0.2");
    Ctracker_client c(t);
    ASSERT_TRUE(drive_until(c, [&] {
        return t.seeders == 4 && c.state() == Ctracker_client::st_idle;
    })) << t.alert_text();
    EXPECT_EQ(dns.last_sender(), dotted("127.0.0.2"));
    EXPECT_EQ(http.remote_ipa(), dotted("127.0.0.2"));
}

TEST_F(HostLookup, AskedForEitherFamilyItAsksForBoth) {
    struct {
        const char* name;
        int family;
        std::vector<std::string> expected; // empty: the lookup fails
    } cases[] = {
        {"six.test", AF_UNSPEC, {"::1"}},
        {"dual.test", AF_UNSPEC, {"::1", "127.0.0.1"}},
        {"tracker.test", AF_UNSPEC, {"127.0.0.1"}},
        {"dual.test", AF_INET6, {"::1"}},
        {"six.test", AF_INET, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Chost_lookup l(c.name, Cnet_address(), c.family);
        bool used_sockets;
        finish(l, used_sockets);
        EXPECT_TRUE(used_sockets);
        std::vector<std::string> found;
        for (const Cnet_address& a : l.addresses())
            found.push_back(a.address_text());
        EXPECT_EQ(found, c.expected);
    }
}
