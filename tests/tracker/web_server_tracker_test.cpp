// HTTP and HTTPS announces to a real web server: nginx on loopback, started
// with a configuration and certificates the test makes in a folder of its
// own, serving bencoded replies, redirects and TLS with good and bad
// certificates.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_http_tracker.h"
#include "foundation/bencode.h"
#include "foundation/socket.h"
#include "http/curl_transfer.h"
#include "tests/needs_tool.h"
#include "tests/nginx_server.h"
#include "tracker/host_lookup.h"
#include "tracker/tracker_client.h"
#include "tracker_fixtures.h"

// Drives the tracker client through announces over loopback and checks the alerts, peers and
// seeder counts that reach a fake torrent. The fixture writes certificates, reply files and a
// configuration before it starts nginx, then points libcurl at the new certificate authority;
// teardown undoes this. Its tests turn a server and a path into a URL, announce to it and wait for
// the client to go idle. The tests outside the fixture use a fake HTTP tracker whose reply text
// the test chooses. Lookup sources, the authority file and the stall bound are static settings, so
// a change in one test can reach the next.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Binding to port 0 makes the kernel pick an unused port, which is then read back and turned from
// network to host byte order.
int free_port() {
    Csocket t;
    t.open(SOCK_STREAM);
    t.bind(dotted("127.0.0.1"), 0);
    return ntohs(t.local_address().sin_port);
}

std::string tracker_body() {
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("interval", 1800);
    d.set("complete", 7);
    d.set("incomplete", 3);
    // The length is given because the text holds zero bytes: without it the string would end at
    // the first one. The 12 bytes are the two peers the tests count.
    d.set("peers", std::string("\x0a\x00\x00\x01\x1a\xe1\x0a\x00\x00\x02\x1a\xe2", 12));
    return d.encode().string();
}

std::string read_text(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// True only when the shell reports exit status 0. The command's own output is thrown away, so a
// failed assertion shows just which call failed.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Every server block of the test's nginx, each on a port of its own.
enum t_server { sv_plain, sv_other, sv_trusted, sv_self_signed, sv_wrong_name, sv_count };

class WebServerTracker : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TOOL(Cnginx::installed(), "nginx is not installed");
        SKIP_WITHOUT_TOOL(access("/usr/bin/openssl", X_OK) == 0, "openssl is not installed");
        Chost_lookup::set_sources("f"); // localhost from the hosts file, no DNS traffic
        // The process id keeps test processes that run at the same time out of each other's
        // folder; clearing it first removes what an earlier process with the same id left.
        dir = fs::temp_directory_path() / ("harvane-nginx-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "www" / "gzip");
        fs::create_directories(dir / "tmp");
        make_certificates();
        std::string body = tracker_body();
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, well before nginx can serve it.
        std::ofstream(dir / "www" / "announce") << body;
        std::ofstream(dir / "www" / "gzip" / "announce") << body;
        // The padding comes after the dictionary, so a client that stops at 16384 bytes still
        // holds the whole dictionary and can read its peers.
        std::ofstream(dir / "www" / "big") << body << std::string(20000, ' ');
        for (int& p : ports)
            p = free_port();
        write_config();
        std::string failed = nginx.start(dir, std::vector<int>(std::begin(ports), std::end(ports)));
        ASSERT_TRUE(failed.empty()) << failed;
        Ccurl_transfer::set_ca_file((dir / "ca.crt").string());
    }
    // Also has to cope with a SetUp that ended early: the folder's name is set after the tool
    // checks, and an empty one is not removed. Errors of the removal are ignored so that cleaning
    // up cannot fail a test.
    void TearDown() override {
        Ccurl_transfer::set_ca_file("");
        nginx.stop();
        std::error_code ignored;
        if (!dir.empty())
            fs::remove_all(dir, ignored);
    }

    // A certificate authority of the test's own, a server certificate it
    // signed for localhost, one it signed for another name, and one that
    // signed itself.
    void make_certificates() {
        std::string d = dir.string() + "/";
        // With -nodes the private keys are written without a passphrase, since nobody is there to
        // type one when nginx loads them.
        std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 ";
        ASSERT_TRUE(run("openssl req -x509 " + key + "-subj /CN=Harvane-test-CA -keyout " + d +
                        "ca.key -out " + d + "ca.crt"));
        // Makes a key and a signing request, then has the authority sign the request. The names go
        // in through an extension file, because "openssl x509 -req" does not copy extensions from
        // the request by default. For "trusted" this leaves trusted.key and trusted.crt, the names
        // write_config builds. The authority's own key must exist by then.
        auto sign = [&](const std::string& name, const std::string& names) {
            std::ofstream(dir / (name + ".ext")) << "subjectAltName=" << names << "\n";
            return run("openssl req " + key + "-subj /CN=" + name + " -keyout " + d + name +
                       ".key -out " + d + name + ".csr") &&
                   run("openssl x509 -req -days 2 -in " + d + name + ".csr -CA " + d +
                       "ca.crt -CAkey " + d + "ca.key -CAcreateserial -extfile " + d + name +
                       ".ext -out " + d + name + ".crt");
        };
        ASSERT_TRUE(sign("trusted", "DNS:localhost,IP:127.0.0.1"));
        ASSERT_TRUE(sign("wrong_name", "DNS:elsewhere.test"));
        // The name does match localhost here, so the missing trust is the one thing a client can
        // object to. The wrong_name certificate is the reverse: signed by the authority, but for
        // another host.
        ASSERT_TRUE(run("openssl req -x509 " + key +
                        "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " + d +
                        "self_signed.key -out " + d + "self_signed.crt"));
    }

    void write_config() {
        std::string d = dir.string() + "/";
        std::string plain = std::to_string(ports[sv_plain]);
        std::string other = std::to_string(ports[sv_other]);
        std::ofstream c(dir / "nginx.conf");
        // Every path nginx writes to is moved into the test's folder, as the built-in ones may
        // need other rights. Compression is on for /gzip/ alone, with limits low enough for a
        // short reply and for HTTP/1.0 requests, and is logged with its ratio so a test can prove
        // it took place. /moved and /to-ftp point at the second server's port, while /loop points
        // at itself.
        c << "daemon off;\nmaster_process off;\npid " << d << "nginx.pid;\n"
          << "events { worker_connections 64; }\n"
          << "http {\n"
          << "  access_log " << d << "access.log;\n"
          << "  log_format gz '$request_uri $gzip_ratio';\n"
          << "  client_body_temp_path " << d << "tmp/body;\n"
          << "  proxy_temp_path " << d << "tmp/proxy;\n"
          << "  fastcgi_temp_path " << d << "tmp/fastcgi;\n"
          << "  uwsgi_temp_path " << d << "tmp/uwsgi;\n"
          << "  scgi_temp_path " << d << "tmp/scgi;\n"
          << "  default_type text/plain;\n"
          << "  root " << d << "www;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << plain << ";\n"
          << "    location /gzip/ { gzip on; gzip_http_version 1.0; gzip_min_length 1;\n"
          << "      gzip_types text/plain;\n"
          << "      access_log " << d << "gzip.log gz; }\n"
          << "    location = /moved { return 302 http://127.0.0.1:" << other << "/announce; }\n"
          << "    location = /to-ftp { return 302 ftp://127.0.0.1:" << other << "/announce; }\n"
          << "    location = /loop { return 302 /loop; }\n"
          << "  }\n"
          << "  server { listen 127.0.0.1:" << other << "; }\n";
        // Must stay in the order of the enum from sv_trusted on: sv_wrong_name is 4 and sv_trusted
        // is 2, so it takes entry 2, "wrong_name".
        const char* certificates[] = {"trusted", "self_signed", "wrong_name"};
        for (int s = sv_trusted; s < sv_count; s++) {
            std::string name = certificates[s - sv_trusted];
            c << "  server {\n    listen 127.0.0.1:" << ports[s] << " ssl;\n"
              << "    ssl_certificate " << d << name << ".crt;\n"
              << "    ssl_certificate_key " << d << name << ".key;\n  }\n";
        }
        c << "}\n";
    }

    std::string url(t_server s, const std::string& path) const {
        // Relies on the enum listing the plain servers before the TLS ones. TLS URLs use the name
        // localhost because that is the name the certificates are checked against.
        bool tls = s >= sv_trusted;
        return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") +
               std::to_string(ports[s]) + path;
    }

    // Announces once to `u`; true when the client went back to idle.
    bool announce(Cfake_torrent& t, const std::string& u) {
        t.list = {u};
        Ctracker_client client(t);
        // Waits for an alert as well as state 0, since being idle alone would not show that an
        // announce had been made.
        return drive_until(client, [&] { return !t.alerts.empty() && client.state() == 0; });
    }

    fs::path dir;
    Cnginx nginx;
    int ports[sv_count] = {};
};

} // namespace

// Each row is one announce with a fresh torrent and client. A row that succeeds must deliver the
// counts from tracker_body; one that fails must leave the torrent without seeders or peers and end
// on a level 3 alert.
TEST_F(WebServerTracker, AnnouncesAndRefusals) {
    struct Ccase {
        const char* name;
        t_server server;
        std::string path;
        bool success;
        std::string alert; // an alert that starts with this must be there
    } cases[] = {
        {"https with a trusted certificate", sv_trusted, "/announce", true,
         "Tracker: URL: https://localhost:"},
        {"self-signed certificate", sv_self_signed, "/announce", false,
         "Tracker: HTTPS: SSL certificate problem: self-signed certificate"},
        {"certificate for another name", sv_wrong_name, "/announce", false,
         "Tracker: HTTPS: SSL: no alternative certificate subject name matches target host name "
         "'localhost'"},
        {"plain http", sv_plain, "/announce", true, "Tracker: 2 peers ("},
        {"redirect to another http URL", sv_plain, "/moved", true,
         "Tracker: redirected to " + url(sv_other, "/announce")},
        {"redirect to ftp", sv_plain, "/to-ftp", false, "Tracker: HTTP: Protocol \"ftp\""},
        {"redirect loop", sv_plain, "/loop", false, "Tracker: HTTP: Maximum (5) redirects"},
        {"reply over 16 KiB", sv_plain, "/big", true, "Tracker: 2 peers (16384 bytes)"},
        {"gzip reply", sv_plain, "/gzip/announce", true, "Tracker: 2 peers ("},
    };
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.name);
        Cfake_torrent t;
        ASSERT_TRUE(announce(t, url(c.server, c.path))) << t.alert_text();
        EXPECT_TRUE(t.has_alert_prefix(c.alert)) << t.alert_text();
        if (c.success) {
            EXPECT_EQ(t.seeders, 7) << t.alert_text();
            EXPECT_EQ(t.peers.size(), 2u);
        } else {
            // The fake torrent still holds -1, so no count from a reply reached it.
            EXPECT_EQ(t.seeders, -1);
            EXPECT_TRUE(t.peers.empty());
            EXPECT_EQ(t.alerts.back().level(), 3) << t.alert_text();
        }
    }
    // nginx compressed the reply that went through libcurl's gzip decoding.
    std::string gzip_log = read_text(dir / "gzip.log");
    EXPECT_NE(gzip_log.find("/gzip/announce?info_hash="), std::string::npos) << gzip_log;
    // nginx logs "-" as the ratio of a reply it did not compress, so a line that ends in " -"
    // would mean the gzip case had tested a plain reply.
    EXPECT_EQ(gzip_log.find(" -\n"), std::string::npos) << gzip_log;
}

// Takes back the authority file SetUp installed and announces to the same server that succeeds in
// the table above, so the changed trust is what makes the difference.
TEST_F(WebServerTracker, CertificatesAreCheckedAgainstTheSystemStoreByDefault) {
    // Without the test's certificate authority its server is a stranger.
    Ccurl_transfer::set_ca_file("");
    Cfake_torrent t;
    ASSERT_TRUE(announce(t, url(sv_trusted, "/announce"))) << t.alert_text();
    EXPECT_TRUE(t.has_alert_prefix("Tracker: HTTPS: SSL certificate problem: unable to get local "
                                   "issuer certificate"))
        << t.alert_text();
    EXPECT_EQ(t.seeders, -1);
}

TEST(HttpTrackerStall, ATrackerThatStopsSendingFailsAtTheStallBound) {
    Chost_lookup::set_sources("f");
    Ctracker_client::set_http_stall_seconds(1);
    Cfake_http_tracker http("", false);
    Cfake_torrent t;
    t.list = {http.url()};
    Ctracker_client client(t);
    // The torrent's clock stands still: libcurl's own bound ends the exchange.
    t.clock = 1700000000;
    bool failed = drive_until(client, [&] {
        return t.has_alert("Tracker: HTTP: recv failed: ETIMEDOUT") && client.state() == 0;
    });
    // Put back before the assertion, which leaves the test at once on failure and would otherwise
    // pass the one second bound on to later tests.
    Ctracker_client::set_http_stall_seconds(Ctracker_client::http_idle_timeout);
    ASSERT_TRUE(failed) << t.alert_text();
    EXPECT_EQ(http.requests().size(), 1u);
    EXPECT_EQ(t.alerts.back().level(), 4);
    EXPECT_EQ(client.failures(), 1);
}

TEST(HttpTrackerRedirect, TheNextRequestNamesItsOwnHost) {
    Chost_lookup::set_sources("f");
    Cfake_http_tracker target("HTTP/1.0 200 OK\r\n\r\n" + tracker_body());
    // The target has to be built first, as its URL goes into this redirect.
    Cfake_http_tracker first("HTTP/1.0 302 Found\r\nLocation: " + target.url() + "\r\n\r\n");
    Cfake_torrent t;
    t.list = {first.url()};
    Ctracker_client client(t);
    // The count of 7 appears only in the target's body, so reaching it shows that the redirect was
    // followed and the second reply read.
    ASSERT_TRUE(drive_until(client, [&] { return t.seeders == 7 && client.state() == 0; }))
        << t.alert_text();
    ASSERT_EQ(target.requests().size(), 1u);
    // Both trackers are on the same address, so the port in the Host line is what tells a fresh
    // header from one carried over from the first request.
    EXPECT_NE(
        target.requests()[0].find("\r\nHost: 127.0.0.1:" + std::to_string(target.port()) + "\r\n"),
        std::string::npos)
        << target.requests()[0];
}

// The second row carries bencoded data after a blank line and must still be refused, because no
// status line comes before it.
TEST(HttpTrackerReplies, WhatIsNotAnHttpReplyFails) {
    Chost_lookup::set_sources("f");
    struct Ccase {
        const char* name;
        std::string reply;
        std::string alert;
    } cases[] = {
        {"nothing", "", "Tracker: Invalid HTTP output"},
        {"no status line", "garbage\r\n\r\nd8:intervali1800ee", "Tracker: Invalid HTTP output"},
        {"no header end", "HTTP/1.0 200 OK\r\nX: y\r\n", "Tracker: Invalid HTTP output"},
    };
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.name);
        Cfake_http_tracker http(c.reply);
        Cfake_torrent t;
        t.list = {http.url()};
        Ctracker_client client(t);
        // Waiting for the connection as well keeps the idle state from before the exchange from
        // passing as its end.
        ASSERT_TRUE(drive_until(client, [&] {
            return http.connections() == 1 && client.state() == 0;
        })) << t.alert_text();
        EXPECT_TRUE(t.has_alert(c.alert)) << t.alert_text();
        EXPECT_EQ(t.seeders, -1);
        EXPECT_EQ(client.failures(), 1);
    }
}
