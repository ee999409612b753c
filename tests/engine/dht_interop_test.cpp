// The engine's DHT against a small DHT of python3-libtorrent nodes on
// loopback addresses of their own (tests/engine/lt_dht.py): a magnet link
// with nothing but an info hash downloads from a libtorrent seed that only
// the DHT knows of, a libtorrent downloader finds our seed the same way, and
// a flood of bad datagrams leaves the DHT answering.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "dht/krpc.h"
#include "engine_helpers.h"
#include "foundation/net_address.h"
#include "foundation/socket.h"
#include "needs_tool.h"

extern char** environ;

using namespace engine_test;

namespace {

const char* const lt_dht_script = HARVANE_SOURCE_DIR "/tests/engine/lt_dht.py";

// The access check comes first, so no shell is started when the interpreter is absent; after that
// only a clean exit of the import counts.
bool has_libtorrent() {
    return access("/usr/bin/python3", X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'import libtorrent' 2>/dev/null") == 0;
}

// The DHT script as a child, its output in a log file; killed by its pid at the end.
class Clt_dht {
public:
    // args is taken by value because argv holds pointers into its strings; the fixed leading
    // arguments must therefore be inserted before the pointers are collected.
    Clt_dht(const std::string& log, std::vector<std::string> args) : log_(log) {
        args.insert(args.begin(), {"/usr/bin/python3", lt_dht_script, "--no-stdin"});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // File actions run in the order added: descriptor 1 must already be the log when it is
        // duplicated onto 2, or stderr would go to the test's own output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Clt_dht() {
        // Without this guard a failed spawn would reach kill with -1, which signals every process
        // the user may signal.
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        // Allows about 5 seconds (100 waits of 50 ms) for a normal exit. A successful waitpid also
        // reaps the child, so the pid must not be signalled after it.
        for (int i = 0; i < 100; i++) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        int status;
        // Blocks, since SIGKILL cannot be ignored, and leaves no zombie behind.
        waitpid(pid_, &status, 0);
    }
    std::string output() const { return read_whole(log_); }
    bool has(const std::string& text) const { return output().find(text) != std::string::npos; }
    // The last "nodes N" line's N, -1 before one.
    int nodes() const {
        std::string out = output();
        // The leading newline ties the match to the start of a line; the 7 skipped below are that
        // newline, "nodes" and the space, so "\nnodes 6" gives 6.
        size_t at = out.rfind("\nnodes ");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 7);
    }
    bool started() const { return pid_ > 0; }

private:
    std::string log_;
    pid_t pid_ = -1;
};

// `size` bytes of a one-file torrent without any tracker.
Cbencode_value trackerless_metainfo(const std::string& name, const std::string& data) {
    constexpr int64_t piece = 32768;
    Cbencode_value info(Cbencode_value::vt_dictionary);
    info.set("length", int64_t(data.size()));
    info.set("name", name);
    info.set("piece length", piece);
    std::string pieces;
    // The last piece may be short, as substr stops at the end: 700000 bytes make 21 full pieces
    // and one of 11872, so 22 hashes of 20 bytes.
    for (size_t i = 0; i < data.size(); i += piece)
        pieces += compute_sha1(std::string_view(data).substr(i, piece));
    info.set("pieces", pieces);
    Cbencode_value t(Cbencode_value::vt_dictionary);
    t.set("info", info);
    return t;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    // The bytes are read as unsigned because a negative char would index before the table; 0xaf
    // gives "af".
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

Cbencode_value dht_status(Cserver& s) {
    Cbencode_value request(Cbencode_value::vt_dictionary);
    request.set("action", "get dht");
    return s.admin_request(request);
}

// Gives -1 both for an unknown torrent and for one still being checked, so waiting for 0 cannot
// succeed early. It takes the server's lock itself, to keep the list steady while it walks it.
int64_t left_of(Cserver& s, const std::string& hash) {
    std::lock_guard<Cserver> g(s);
    for (const auto& t : s.torrents())
        if (t->info_hash == hash)
            return t->checking() ? -1 : t->left;
    return -1;
}

// An engine on its own loopback address, its DHT on its peer port.
std::unique_ptr<Cengine> dht_engine(const std::string& dir, const char* address,
                                    const std::string& bootstrap) {
    auto e = std::make_unique<Cengine>(dir);
    e->server->bind_address(*Cnet_address::parse_address(address));
    e->server->dht_bootstrap(bootstrap);
    return e;
}

} // namespace

TEST(Dht_interop, MagnetWithOnlyAnInfoHashDownloadsThroughTheDht) {
    SKIP_WITHOUT_TOOL(has_libtorrent(), "python3-libtorrent is missing");
    Ctemp_dir dir;
    fs::create_directories(dir.path + "/seed");
    fs::create_directories(dir.path + "/engine");
    std::string data = random_bytes(700000, 16);
    write_whole(dir.path + "/seed/dht.bin", data);
    Cbencode_value metainfo = trackerless_metainfo("dht.bin", data);
    Cbuffer encoded = metainfo.encode();
    write_whole(dir.path + "/seed.torrent",
                std::string(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
    std::string hash = info_hash_of(metainfo);

    Clt_dht swarm(dir.path + "/lt.log",
                  {"--nodes", "6", "--first", "127.0.51.10", "--seed", dir.path + "/seed.torrent",
                   "--seed-dir", dir.path + "/seed", "--timeout", "200"});
    ASSERT_TRUE(swarm.started());
    // The swarm must report a node before the engine starts, because the engine's bootstrap
    // addresses belong to it.
    ASSERT_TRUE(wait_for([&] { return swarm.nodes() >= 1; }, 60000)) << swarm.output();

    auto e = dht_engine(dir.path + "/engine", "127.0.51.2", "127.0.51.10:6881,127.0.51.11:6881");
    ASSERT_TRUE(e->start());
    Cserver& s = *e->server;
    ASSERT_TRUE(wait_for([&] { return dht_status(s).find("nodes").integer() >= 3; }, 60000))
        << "the engine's DHT did not fill: " << dht_status(s).find("nodes").integer();
    EXPECT_EQ(s.open_link("magnet:?xt=urn:btih:" + hex(hash)), 0);
    ASSERT_TRUE(wait_for([&] { return left_of(s, hash) == 0; }, 150000))
        << "left " << left_of(s, hash) << "\n"
        << swarm.output().substr(0, 2000);
    // Joins the engine's thread before the file is compared; the server object lives on in e, so s
    // stays valid.
    e->stop();
    EXPECT_EQ(read_whole(s.incompletes_path() + "/dht.bin"), data);
}

TEST(Dht_interop, LibtorrentFindsOurSeedThroughTheDhtAlone) {
    SKIP_WITHOUT_TOOL(has_libtorrent(), "python3-libtorrent is missing");
    Ctemp_dir dir;
    fs::create_directories(dir.path + "/engine");
    fs::create_directories(dir.path + "/down");
    std::string data = random_bytes(600000, 17);
    write_whole(dir.path + "/ours.bin", data);
    Cbencode_value metainfo = trackerless_metainfo("ours.bin", data);
    std::string hash = info_hash_of(metainfo);

    // Our engine joins first (through the nodes to come), then seeds.
    auto e = dht_engine(dir.path + "/engine", "127.0.52.2", "127.0.52.10:6881,127.0.52.11:6881");
    ASSERT_TRUE(e->start());
    Cserver& s = *e->server;
    ASSERT_EQ(s.add_torrent(metainfo.encode(), dir.path + "/ours.bin"), Cserver::added);
    // Zero is reached only once the check of the existing data has ended with nothing missing.
    ASSERT_TRUE(wait_for([&] { return left_of(s, hash) == 0; }, 30000));
    // Read from the running engine, as the script needs the port really bound for its --bootstrap
    // address.
    int port = s.bound_peer_port();

    Clt_dht swarm(dir.path + "/lt.log", {"--nodes", "6", "--first", "127.0.52.10", "--bootstrap",
                                         "127.0.52.2:" + std::to_string(port), "--download",
                                         "magnet:?xt=urn:btih:" + hex(hash), "--download-dir",
                                         dir.path + "/down", "--timeout", "200"});
    ASSERT_TRUE(swarm.started());
    ASSERT_TRUE(wait_for([&] { return swarm.has("finished"); }, 180000))
        << swarm.output().substr(0, 3000) << "\nour DHT: " << dht_status(s).find("nodes").integer()
        << " nodes";
    EXPECT_EQ(read_whole(dir.path + "/down/ours.bin"), data);
}

// Every kind of bad datagram, many times, then a ping still gets its answer
// and the admin port its reply.
TEST(Dht_flood, BadDatagramsLeaveTheEngineServing) {
    Ctemp_dir dir;
    auto e = dht_engine(dir.path, "127.0.53.2", "");
    ASSERT_TRUE(e->start());
    Cserver& s = *e->server;
    // The port is needed below to build the address the flood is sent to.
    ASSERT_TRUE(wait_for([&] { return s.dht_port() > 0; }));
    Cnet_address engine =
        Cnet_address::parse_address("127.0.53.2", static_cast<uint16_t>(s.dht_port())).value();
    Csocket u;
    ASSERT_GE(u.open_family(AF_INET, SOCK_DGRAM, true), 0);
    ASSERT_EQ(u.bind(*Cnet_address::parse("127.0.53.3:0")), 0);
    std::string id(20, 'q');
    // Hand-written bencode, where each string's length prefix must match its text unless the
    // mismatch is the point. The run of 4000 'd' opens dictionaries nested 4000 deep and closes
    // none.
    const std::vector<std::string> bad = {
        "",
        "not bencode",
        std::string(4000, 'd'),
        "d1:t2:aa1:y1:qe",                                // no method, no id
        "d1:ad2:id20:" + id + "e1:q4:blah1:t2:aa1:y1:qe", // unknown method
        "d1:ad2:id3:abce1:q4:ping1:t2:aa1:y1:qe",         // short id
        "d1:ad2:id20:" + id + "6:target3:abce1:q9:find_node1:t2:aa1:y1:qe",
        "d1:ad2:id20:" + id + "9:info_hash20:" + id +
            "4:porti-5e5:token1:xe1:q13:announce_peer1:t2:aa1:y1:qe",
        "d1:rd2:id20:" + id + "e1:t2:zz1:y1:re", // an answer to nothing (a guessed id)
        "d1:eli201e3:bade1:t2:zz1:y1:ee",
        "d1:t40:" + std::string(40, 't') + "1:y1:qe", // an oversized transaction id
        "li1ei2ee",
        "d1:ad2:id20:" + id + "e1:q4:ping1:t2:aa1:y1:x", // cut short
    };
    // A fixed seed repeats the same noise on every run: 400 datagrams of 0 to 1399 bytes, besides
    // the 13 fixed ones sent each round.
    std::mt19937 random(5);
    for (int round = 0; round < 400; round++) {
        for (const std::string& d : bad)
            u.sendto(d.data(), d.size(), engine);
        std::string noise(random() % 1400, '\0');
        for (char& c : noise)
            c = static_cast<char>(random());
        u.sendto(noise.data(), noise.size(), engine);
        if (round % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // let the loop read
    }
    // Answers from the flood are drained, then one ping gets its pong (the
    // per-address limit may still hold for a second: asked again meanwhile).
    std::string ping = "d1:ad2:id20:" + id + "e1:q4:ping1:t2:pp1:y1:qe";
    bool answered = false;
    // Up to 40 pings, each given 100 ms for its answer, so about 4 seconds in all, well past the
    // one-second limit.
    for (int attempt = 0; attempt < 40 && !answered; attempt++) {
        u.sendto(ping.data(), ping.size(), engine);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (!answered && std::chrono::steady_clock::now() < until) {
            pollfd p{u, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[2000];
            Cnet_address from;
            int n = u.recvfrom(buf, sizeof buf, from);
            krpc::Cmessage m;
            // The transaction "pp" appears nowhere in the flood's fixed datagrams, so late replies
            // to those, carrying "aa" for instance, are read and passed over.
            if (n > 0 && krpc::parse(std::string_view(buf, size_t(n)), m) &&
                m.kind == krpc::Cmessage::response && m.transaction == "pp")
                answered = true;
        }
    }
    EXPECT_TRUE(answered);
    Cbencode_value status = dht_status(s);
    // Shows that the flood did reach the DHT and was counted, so the answered ping is not the
    // result of lost datagrams.
    EXPECT_GT(status.find("dropped").integer(), 0);
    EXPECT_TRUE(s.running());
}
