#pragma once

// Shared pieces of the engine tests: a temporary engine folder, free ports on
// loopback, an engine running on its own thread, a blocking admin client, and
// small torrents made on the spot.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/server.h"
#include "foundation/bencode.h"
#include "foundation/sha1.h"
#include "foundation/stream.h"
#include "foundation/text.h"

namespace engine_test {

namespace fs = std::filesystem;

inline bool wait_for(const std::function<bool()>& done, int timeout_ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A port that was free on 127.0.0.1 a moment ago (the engine moves past it
// if another program takes it meanwhile).
inline int free_port(int type = SOCK_STREAM) {
    int s = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
}

class Ctemp_dir {
public:
    Ctemp_dir() {
        std::string t = (fs::temp_directory_path() / "harvane_engine_XXXXXX").string();
        if (mkdtemp(t.data()))
            path = t;
    }
    ~Ctemp_dir() {
        std::error_code e;
        fs::remove_all(path, e);
    }
    std::string path;
};

// Sets the server up on free loopback ports in `dir`, with a key file there.
inline void configure(Cserver& s, const std::string& dir) {
    s.dir(dir);
    s.admin_port(free_port());
    s.peer_port(free_port());
    s.tracker_port(free_port(SOCK_DGRAM));
    s.bind_address(Cnet_address::v4(htonl(INADDR_LOOPBACK), 0));
    s.accounts_key_path(dir + "/accounts.key");
}

// An engine on its own thread, stopped and joined on destruction.
class Cengine {
public:
    explicit Cengine(const std::string& dir) {
        server = std::make_unique<Cserver>();
        configure(*server, dir);
    }
    ~Cengine() { stop(); }
    bool start() {
        thread = std::thread([this] { result = server->run(); });
        return wait_for([this] { return server->running() || server->ended(); }) &&
               server->running();
    }
    void stop() {
        if (!thread.joinable())
            return;
        server->stop();
        thread.join();
    }
    int admin_port() const { return server->bound_admin_port(); }

    std::unique_ptr<Cserver> server;
    std::thread thread;
    int result = -1;
};

// A blocking client of the admin port, every call bounded in time.
class Cadmin_client {
public:
    explicit Cadmin_client(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    ~Cadmin_client() { ::close(fd); }

    bool send_bytes(std::string_view b) {
        while (!b.empty()) {
            ssize_t r = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
            if (r <= 0)
                return false;
            b.remove_prefix(r);
        }
        return true;
    }
    // n bytes, or fewer when the connection closed or the wait timed out.
    std::string receive_bytes(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
            if (r <= 0)
                break;
            got += r;
        }
        out.resize(got);
        return out;
    }
    // One whole frame's payload; empty when none arrived.
    std::string receive_frame() {
        std::string head = receive_bytes(4);
        if (head.size() < 4)
            return {};
        Cstream_reader r(head.data(), 4);
        return receive_bytes(r.read_int(4));
    }
    // The reply to one request, parsed.
    Cbencode_value request(const Cbencode_value& v) {
        send_bytes(frame(v));
        std::string payload = receive_frame();
        Cbencode_value reply;
        if (payload.size() > 1)
            reply.parse(std::string_view(payload).substr(1));
        return reply;
    }
    // True when the engine closed the connection (within the timeout).
    bool closed_by_peer(int timeout_ms = 20000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1)
            return false;
        char c;
        return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0 || (p.revents & (POLLHUP | POLLERR));
    }

    static std::string frame_of_payload(std::string_view payload) {
        std::string f(4, '\0');
        Cstream_writer w(f.data());
        w.write_int(4, payload.size());
        return f + std::string(payload);
    }
    static std::string frame(const Cbencode_value& v) {
        return frame_of_payload("@" + v.encode().string());
    }

    int fd = -1;
    bool connected = false;
};

inline Cbencode_value action(const char* name) {
    Cbencode_value r(Cbencode_value::vt_dictionary);
    r.set("action", name);
    return r;
}

// A single-file torrent of `size` bytes named `name`; the data need not exist.
inline Cbencode_value make_metainfo(const std::string& name, int64_t size = 40000,
                                    int64_t piece = 16384) {
    Cbencode_value info(Cbencode_value::vt_dictionary);
    info.set("name", name);
    info.set("length", size);
    info.set("piece length", piece);
    std::string pieces;
    for (int64_t i = 0; i < (size + piece - 1) / piece; i++)
        pieces += compute_sha1(name + std::to_string(i));
    info.set("pieces", pieces);
    Cbencode_value t(Cbencode_value::vt_dictionary);
    t.set("announce", "http://127.0.0.1:1/announce");
    t.set("info", info);
    return t;
}

inline std::string info_hash_of(const Cbencode_value& metainfo) {
    return compute_sha1(metainfo.find("info").encode().view());
}

// `n` bytes from a generator seeded with `seed`: the same for the same seed.
inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(g());
    return s;
}

// Writes `data` to `p`, making its folders first.
inline void write_whole(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// One file of a torrent: its path below the torrent's name ("" when the
// torrent is that one file) and its bytes.
struct Cdata_file {
    std::string path;
    std::string data;
};

// A torrent of these files with their true piece hashes, announced to
// `announce` when it is not empty.
inline Cbencode_value metainfo_of_files(const std::string& name,
                                        const std::vector<Cdata_file>& files, int64_t piece = 16384,
                                        const std::string& announce = "") {
    Cbencode_value info(Cbencode_value::vt_dictionary);
    std::string all;
    if (files.size() == 1 && files[0].path.empty()) {
        info.set("length", int64_t(files[0].data.size()));
        all = files[0].data;
    } else {
        Cbencode_value list(Cbencode_value::vt_list);
        for (const Cdata_file& f : files) {
            Cbencode_value entry(Cbencode_value::vt_dictionary);
            entry.set("length", int64_t(f.data.size()));
            Cbencode_value path(Cbencode_value::vt_list);
            for (const auto& part : fs::path(f.path))
                path.append(Cbencode_value(part.string()));
            entry.set("path", path);
            list.append(entry);
            all += f.data;
        }
        info.set("files", list);
    }
    info.set("name", name);
    info.set("piece length", piece);
    std::string pieces;
    for (size_t i = 0; i < all.size(); i += piece)
        pieces += compute_sha1(std::string_view(all).substr(i, piece));
    info.set("pieces", pieces);
    Cbencode_value t(Cbencode_value::vt_dictionary);
    if (!announce.empty())
        t.set("announce", announce);
    t.set("info", info);
    return t;
}

// A single-file torrent of `data`.
inline Cbencode_value metainfo_of_data(const std::string& name, const std::string& data,
                                       int64_t piece = 16384, const std::string& announce = "") {
    return metainfo_of_files(name, {{"", data}}, piece, announce);
}

// A zevp:// link with no tracker naming one peer at ipa:port (network
// order, host order).
inline std::string zevp_link(const std::string& hash, uint32_t ipa, int port) {
    char peer[6];
    uint16_t p = htons(static_cast<uint16_t>(port));
    std::memcpy(peer, &ipa, 4);
    std::memcpy(peer + 4, &p, 2);
    return "zevp:///" + hex_encode(hash) + "/" + hex_encode(std::string_view(peer, 6));
}

inline std::string read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command (bounded by timeout(1)); its output, both streams.
inline std::string run(const std::string& command, int& status, int seconds = 60) {
    std::string out;
    FILE* p = popen(("timeout " + std::to_string(seconds) + " " + command + " 2>&1").c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    int s = pclose(p);
    status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

#ifdef HARVANE_BINARY_DIR
inline std::string zev_binary() {
    return std::string(HARVANE_BINARY_DIR) + "/tools/zev";
}

// Runs zev with `args`, for at most two minutes; its output (both streams)
// and exit status.
inline std::string run_zev(const std::string& args, int& status) {
    return run(zev_binary() + " " + args, status, 120);
}
#endif

} // namespace engine_test
