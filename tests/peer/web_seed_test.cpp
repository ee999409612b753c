// Web seeds against a real web server: nginx on loopback with a configuration
// of the test's own, serving the files of torrents that python3-libtorrent
// made with a url-list, good copies, damaged ones and errors.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>

#include "foundation/stream.h"
#include "peer/web_seed.h"
#include "test_support.h"
#include "tests/needs_tool.h"
#include "tests/nginx_server.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// A v1 .torrent of `path` made by libtorrent with these web seeds.
std::string make_torrent_with_web_seeds(const std::string& path, const std::string& output,
                                        int piece_size, const std::vector<std::string>& urls) {
    std::string script =
        "import libtorrent as lt, os, sys\n"
        "p = os.path.abspath(sys.argv[1])\n"
        "fs = lt.file_storage(); lt.add_files(fs, p)\n"
        "t = lt.create_torrent(fs, int(sys.argv[3]), flags=lt.create_torrent.v1_only)\n"
        "for u in sys.argv[4:]: t.add_url_seed(u)\n"
        "lt.set_piece_hashes(t, os.path.dirname(p))\n"
        "open(sys.argv[2], 'wb').write(lt.bencode(t.generate()))\n";
    std::vector<std::string> argv = {"/usr/bin/python3",        "-c", script, path, output,
                                     std::to_string(piece_size)};
    argv.insert(argv.end(), urls.begin(), urls.end());
    Cchild c(argv);
    wait_for([&] { return !c.running(); }, 120s);
    return output;
}

bool has_python_libtorrent() {
    return std::system("/usr/bin/python3 -c 'import libtorrent' >/dev/null 2>&1") == 0;
}

bool has_alert(Ctorrent* t, const std::string& source, const std::string& part) {
    for (const Calert& a : t->alerts)
        if (a.source() == source && a.message().find(part) != std::string::npos)
            return true;
    return false;
}

// Bytes of the torrent's snapshot record with its peers.
std::string snapshot(Ctorrent* t) {
    std::string bytes(t->pre_dump(dump_peers), '\0');
    Cstream_writer w(reinterpret_cast<unsigned char*>(bytes.data()));
    t->dump(w, dump_peers);
    return bytes;
}

class Web_seed : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TOOL(Cnginx::installed(), "nginx is not installed");
        SKIP_WITHOUT_TOOL(has_python_libtorrent(), "python3-libtorrent is not installed");
        SKIP_WITHOUT_TOOL(access("/usr/bin/openssl", X_OK) == 0, "openssl is not installed");
        port = Cnginx::free_port();
        tls_port = Cnginx::free_port();
        fs::path d = dir.path();
        // A certificate that no one signed: the TLS case's.
        ASSERT_EQ(
            std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -days 2 -subj /CN=localhost -addext "
                         "subjectAltName=DNS:localhost -keyout " +
                         dir.path() + "/self.key -out " + dir.path() + "/self.crt >/dev/null 2>&1")
                            .c_str()),
            0);
        for (const char* sub : {"www", "bad", "short", "empty"})
            fs::create_directories(d / sub);
        std::string p = std::to_string(port);
        std::string dd = dir.path() + "/";
        std::ofstream c(d / "nginx.conf");
        c << Cnginx::config_start(d) << "  sendfile on;\n"
          << "  server {\n    listen 127.0.0.1:" << p << ";\n"
          << "    location /slow/ { alias " << dd << "www/; limit_rate 1m; }\n"
          << "    location /moved/ { rewrite ^/moved/(.*)$ /$1 redirect; }\n"
          << "    location /elsewhere/ { return 302 http://localhost:" << p << "/; }\n"
          << "    location /flaky/ { alias " << dd << "www/;\n"
          << "      if (!-f " << dd << "ready) { add_header Retry-After 1 always; return 503; } }\n"
          << "    location /bad/ { alias " << dd << "bad/; }\n"
          << "    location /short/ { alias " << dd << "short/; }\n"
          << "    location /empty/ { alias " << dd << "empty/; }\n"
          << "    location /unsatisfiable/ { return 416; }\n"
          << "  }\n"
          << "  server {\n    listen 127.0.0.1:" << tls_port << " ssl;\n"
          << "    ssl_certificate " << dd << "self.crt;\n"
          << "    ssl_certificate_key " << dd << "self.key;\n  }\n}\n";
        c.close();
        std::string failed = nginx.start(d, {port, tls_port});
        ASSERT_TRUE(failed.empty()) << failed;
    }
    void TearDown() override { nginx.stop(); }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    Ctemp_dir dir;
    Cnginx nginx;
    int port = 0;
    int tls_port = 0;
};

struct Cfile {
    std::string path; // under the torrent's folder; empty for a single file
    size_t size;
};

// Writes the files of a torrent named `name` under www/ and returns them.
std::vector<std::pair<std::string, std::string>>
write_content(const std::string& www, const std::string& name, const std::vector<Cfile>& files) {
    std::vector<std::pair<std::string, std::string>> out;
    uint32_t seed = 1;
    for (const Cfile& f : files) {
        std::string rel = f.path.empty() ? name : name + "/" + f.path;
        std::string bytes = random_bytes(f.size, seed++);
        fs::create_directories(fs::path(www + "/" + rel).parent_path());
        write_file(www + "/" + rel, bytes);
        out.emplace_back(rel, bytes);
    }
    return out;
}

} // namespace

// Single- and multi-file torrents from a web seed alone: names with spaces
// and UTF-8 percent-encoded, pieces across files as several ranges, a base
// URL with and without its "/", a redirect to the same host followed.
TEST_F(Web_seed, downloads_single_and_multi_file_torrents_alone) {
    struct Ccase {
        const char* name;
        std::vector<Cfile> files;
        const char* base; // path of the web seed's URL
    };
    const Ccase cases[] = {
        {"data file \xc3\xa9.bin", {{"", 1234567}}, "/moved/"},
        {"Multi dir",
         {{"a b.bin", 100000},
          {"sub/\xc3\xbc"
           "n\xc3\xaf"
           "code.bin",
           300001},
          {"sub/c", 5},
          {"z.bin", 777777}},
         ""},
    };
    int round = 0;
    for (const Ccase& k : cases) {
        SCOPED_TRACE(k.name);
        auto content = write_content(dir / "www", k.name, k.files);
        std::string seed_url = url(k.base);
        std::string torrent = make_torrent_with_web_seeds(
            dir / ("www/" + std::string(k.name)), dir / ("t" + std::to_string(round) + ".torrent"),
            65536, {seed_url});
        Ctest_engine engine("127.0.0.3");
        std::string ours = dir / ("ours" + std::to_string(round++));
        Ctorrent* t = engine.add(torrent, ours + "/" + k.name);
        ASSERT_NE(t, nullptr);
        engine.locked([&] { EXPECT_EQ(t->web_seeds, std::vector<std::string>{seed_url}); });
        engine.start();
        ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 60s))
            << describe(engine, t);
        for (auto& [rel, bytes] : content)
            EXPECT_TRUE(read_file(ours + "/" + rel) == bytes) << rel;
        engine.locked([&] {
            EXPECT_EQ(t->total_downloaded, t->size);
            ASSERT_EQ(t->web_seed_links.size(), 1u);
            auto* seed = static_cast<Cweb_seed*>(t->web_seed_links.begin()->second.get());
            EXPECT_EQ(seed->downloaded(), t->size);
            // Listed among the peers with its URL.
            EXPECT_NE(snapshot(t).find(seed_url), std::string::npos);
        });
        engine.stop();
    }
}

// A web seed kept slow by the server and a python3-libtorrent seed both
// serve one download, without asking twice for the same pieces.
TEST_F(Web_seed, downloads_beside_a_libtorrent_seed) {
    auto content = write_content(dir / "www", "shared.bin", {{"", 12 << 20}});
    std::string torrent = make_torrent_with_web_seeds(dir / "www/shared.bin", dir / "s.torrent",
                                                      262144, {url("/slow/")});
    auto seed = start_libtorrent(torrent, dir / "www", "127.0.0.2:0", {"--seed-mode"});
    std::string ready = seed->wait_line("ready", 30s);
    ASSERT_FALSE(ready.empty());
    int seed_port = std::stoi(ready.substr(6));

    Ctest_engine engine("127.0.0.3");
    Ctorrent* t = engine.add(torrent, dir / "ours/shared.bin");
    ASSERT_NE(t, nullptr);
    engine.locked([&] { t->add_new_peer(ipa("127.0.0.2"), htons(uint16_t(seed_port))); });
    engine.start();
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 120s))
        << describe(engine, t);
    EXPECT_TRUE(read_file(dir / "ours/shared.bin") == content[0].second);
    engine.locked([&] {
        ASSERT_EQ(t->web_seed_links.size(), 1u);
        int64_t from_web =
            static_cast<Cweb_seed*>(t->web_seed_links.begin()->second.get())->downloaded();
        EXPECT_GT(from_web, 0);
        EXPECT_LT(from_web, t->size);
        // What came twice is at most end mode's few pieces.
        EXPECT_LE(t->total_downloaded + t->wasted, t->size + 16 * t->piece_size);
    });
}

// A web seed whose copy differs in a few places: the piece hash catches it,
// the seed is dropped for the torrent, and a good seed brings the rest.
TEST_F(Web_seed, corrupted_range_drops_the_seed) {
    auto content = write_content(dir / "www", "data.bin", {{"", 4 << 20}});
    std::string damaged = content[0].second;
    for (size_t at = 1000; at < damaged.size(); at += 512 << 10)
        damaged[at] = char(damaged[at] ^ 0x55);
    write_file(dir / "bad/data.bin", damaged);
    std::string bad = url("/bad/"), good = url("/");
    std::string torrent =
        make_torrent_with_web_seeds(dir / "www/data.bin", dir / "c.torrent", 65536, {bad, good});
    Ctest_engine engine("127.0.0.3");
    Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    engine.start();
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 60s))
        << describe(engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == content[0].second);
    engine.locked([&] {
        EXPECT_EQ(t->dropped_web_seeds, std::set<std::string>{bad});
        EXPECT_EQ(t->web_seed_links.count(bad), 0u);
        EXPECT_EQ(t->web_seed_links.count(good), 1u);
        EXPECT_TRUE(has_alert(t, bad, "failed its check; the seed is dropped"))
            << describe(engine, t);
    });
}

// Each error stops its seed for a while with an alert: 30 s at first, or
// what a 503's Retry-After says (the seed then serves once it recovers).
TEST_F(Web_seed, errors_back_off) {
    auto content = write_content(dir / "www", "data.bin", {{"", 1 << 20}});
    write_file(dir / "short/data.bin", "ten bytes!");
    write_file(dir / "empty/data.bin", "");
    struct Ccase {
        const char* path;
        const char* alert;
    };
    const Ccase cases[] = {
        {"/nothing/", "HTTP 404; trying again in 30 s"},
        {"/elsewhere/", "redirected to another host"},
        {"/short/", "a reply for another range; trying again in 30 s"},
        {"/empty/", "a short reply (0 of 1048576 bytes); trying again in 30 s"},
        {"/unsatisfiable/", "HTTP 416; trying again in 30 s"},
        {"/flaky/", "HTTP 503; trying again in 1 s"},
    };
    std::vector<std::string> urls;
    for (const Ccase& k : cases)
        urls.push_back(url(k.path));
    // A server whose certificate is not trusted.
    std::string tls = "https://localhost:" + std::to_string(tls_port) + "/";
    urls.push_back(tls);
    std::string torrent =
        make_torrent_with_web_seeds(dir / "www/data.bin", dir / "e.torrent", 65536, urls);
    Ctest_engine engine("127.0.0.3");
    Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    engine.start();
    for (const Ccase& k : cases)
        EXPECT_TRUE(wait_for(
            [&] { return engine.locked([&] { return has_alert(t, url(k.path), k.alert); }); }, 20s))
            << k.path << "\n"
            << describe(engine, t);
    EXPECT_TRUE(
        wait_for([&] { return engine.locked([&] { return has_alert(t, tls, "TLS: "); }); }, 20s))
        << describe(engine, t);
    engine.locked([&] { EXPECT_GT(t->left, 0); });
    write_file(dir / "ready", "");
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 20s))
        << describe(engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == content[0].second);
    engine.locked([&] {
        // The others wait their 30 s: one alert each so far.
        for (const Ccase& k : cases) {
            int n = 0;
            for (const Calert& a : t->alerts)
                n += a.source() == url(k.path) && a.message().starts_with("Web seed:");
            if (std::string(k.path) != "/flaky/") {
                EXPECT_EQ(n, 1) << k.path;
            }
        }
        auto* flaky = static_cast<Cweb_seed*>(t->web_seed_links.at(url("/flaky/")).get());
        EXPECT_EQ(flaky->downloaded(), t->size);
    });
}

// Under the engine's download limit the web seed reads only what the quota
// step gives it, as a peer link does; without the limit it reads freely.
TEST_F(Web_seed, reads_within_the_download_limit) {
    auto content = write_content(dir / "www", "data.bin", {{"", 8 << 20}});
    std::string torrent =
        make_torrent_with_web_seeds(dir / "www/data.bin", dir / "l.torrent", 65536, {url("/")});
    Ctest_engine engine("127.0.0.3");
    engine.download_rate = 256 << 10;
    Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    engine.start();
    auto seed = [&] {
        return t->web_seed_links.empty()
                   ? nullptr
                   : static_cast<Cweb_seed*>(t->web_seed_links.begin()->second.get());
    };
    // Given allowances, and reading.
    ASSERT_TRUE(wait_for(
        [&] {
            return engine.locked([&] {
                return seed() && seed()->receive_allowance() != INT32_MAX &&
                       seed()->downloaded() > 0;
            });
        },
        20s))
        << describe(engine, t);
    engine.locked([&] {
        // Far from done: the first run (2 MiB, asked for before the first
        // quota step) at most.
        EXPECT_LT(seed()->downloaded(), t->size / 2);
        engine.download_rate = 0;
    });
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 30s))
        << describe(engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == content[0].second);
    engine.locked([&] { EXPECT_EQ(seed()->receive_allowance(), INT32_MAX); });
}
