// The engine maps its peer port on a real router: miniupnpd (UPnP IGD and
// NAT-PMP over nftables) in a namespace of its own, the engine in a client
// namespace behind it (tests/engine/router_netns.sh). Each case runs in a
// forked child process that enters the client namespace, so nothing else of
// the test process moves.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>

#include "engine_helpers.h"

using namespace engine_test;

namespace {

const std::string script = HARVANE_SOURCE_DIR "/tests/engine/router_netns.sh";

std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

[[noreturn]] void finish(const std::string& failure) {
    if (!failure.empty())
        std::fprintf(stderr, "%s\n", failure.c_str());
    std::_Exit(failure.empty() ? 0 : 1);
}

struct Cseen {
    std::string status;
    uint32_t public_ipa = 0;
    int upnp_mapped = 0;   // alerts saying UPnP mapped the port
    int natpmp_mapped = 0; // the same for NAT-PMP
    int failures = 0;      // warnings of the port mapping
};

Cseen look(Cserver& s) {
    std::lock_guard<Cserver> g(s);
    Cseen seen;
    seen.status = s.port_mapping_status();
    seen.public_ipa = s.public_ipa();
    for (const Calert& a : s.alerts()) {
        if (a.source() != "Port mapping")
            continue;
        bool mapped = a.message().find(" mapped on 11.22.33.44") != std::string::npos;
        seen.upnp_mapped += mapped && a.message().rfind("UPnP:", 0) == 0;
        seen.natpmp_mapped += mapped && a.message().rfind("NAT-PMP:", 0) == 0;
        seen.failures += a.level() == 4;
    }
    return seen;
}

class Port_mapping : public testing::Test {
public:
    void SetUp() override {
        if (geteuid() != 0 && !std::getenv("CI"))
            GTEST_SKIP() << "needs root for network namespaces";
        // Forked where the case runs, not run again from the start: the
        // router made here is the one the child uses (and a router made in
        // the child would hold the death test's pipe open).
        GTEST_FLAG_SET(death_test_style, "fast");
        name = "hvpm" + std::to_string(getpid() % 100000);
        subnet = std::to_string(20 + getpid() % 200);
    }
    void TearDown() override {
        if (!name.empty())
            std::system((script + " down " + name).c_str());
    }
    bool router_up(const char* policy) {
        return std::system((script + " up " + name + " " + subnet + " " + policy).c_str()) == 0;
    }
    // In the child: into the client namespace, an engine with mapping on.
    std::unique_ptr<Cengine> engine_behind_router(const std::string& dir, int lease) {
        int fd = open(("/run/netns/" + name + "-c").c_str(), O_RDONLY);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
            finish("cannot enter the client namespace");
        close(fd);
        auto e = std::make_unique<Cengine>(dir);
        e->server->bind_address(Cnet_address());
        e->server->port_mapping(true);
        e->server->port_mapping_lease(lease);
        if (!e->start())
            finish("the engine did not start");
        return e;
    }
    std::string router_rules() {
        return run_output("ip netns exec " + name + "-r nft list table inet hvrouter");
    }

    std::string name;
    std::string subnet;
};

// Mapped both ways, renewed before the lease ends, the router's address
// taken as ours, and removed at stop.
void maps_renews_and_removes(Port_mapping& t, const std::string& dir) {
    auto e = t.engine_behind_router(dir, 4);
    Cserver& s = *e->server;
    std::string port = std::to_string(s.bound_peer_port());
    if (!wait_for([&] { return look(s).upnp_mapped >= 1 && look(s).natpmp_mapped >= 1; }, 30000))
        finish("not mapped: " + look(s).status);
    Cseen seen = look(s);
    // The peer port over TCP, and the DHT's port (the same number) over UDP.
    std::string both = "TCP " + port + " and UDP " + port + " mapped on 11.22.33.44";
    if (seen.status.find("UPnP: " + both) == std::string::npos ||
        seen.status.find("NAT-PMP: " + both) == std::string::npos)
        finish("status: " + seen.status);
    if (seen.public_ipa != inet_addr("11.22.33.44"))
        finish("the router's address is not taken as the public one");
    if (t.router_rules().find("dport " + port) == std::string::npos)
        finish("the router holds no rule for the port:\n" + t.router_rules());
    // A lease of 4 s is renewed after about 2 s, by both.
    if (!wait_for([&] { return look(s).upnp_mapped >= 2 && look(s).natpmp_mapped >= 2; }, 20000))
        finish("not renewed: " + look(s).status);
    if (look(s).failures != 0)
        finish("a warning while the router took every mapping");

    // The admin port reports it.
    Cadmin_client c(e->admin_port());
    Cbencode_value o = c.request(action("get options"));
    if (o.find("port mapping").integer() != 1 ||
        o.find("port mapping status").string().find("mapped on 11.22.33.44") == std::string::npos)
        finish("get options: " + o.encode().string());

    e->stop();
    if (!wait_for([&] { return t.router_rules().find("dport " + port) == std::string::npos; },
                  10000))
        finish("the mapping outlived the engine:\n" + t.router_rules());
    finish("");
}

void refused_is_told(Port_mapping& t, const std::string& dir) {
    auto e = t.engine_behind_router(dir, 3600);
    Cserver& s = *e->server;
    if (!wait_for(
            [&] {
                Cseen seen = look(s);
                return seen.failures >= 2 &&
                       seen.status.find("UPnP: the router refused TCP") != std::string::npos &&
                       seen.status.find("NAT-PMP: ") != std::string::npos;
            },
            30000))
        finish("the refusals were not told: " + look(s).status);
    Cseen seen = look(s);
    if (seen.public_ipa != 0 || seen.upnp_mapped || seen.natpmp_mapped)
        finish("a refused mapping counted as made: " + seen.status);
    finish("");
}

TEST_F(Port_mapping, maps_renews_and_removes_at_stop) {
    ASSERT_TRUE(router_up("allow"));
    Ctemp_dir dir;
    EXPECT_EXIT(maps_renews_and_removes(*this, dir.path), testing::ExitedWithCode(0), "");
}

TEST_F(Port_mapping, a_router_that_refuses_is_told) {
    ASSERT_TRUE(router_up("refuse"));
    Ctemp_dir dir;
    EXPECT_EXIT(refused_is_told(*this, dir.path), testing::ExitedWithCode(0), "");
}

} // namespace
