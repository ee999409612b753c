#pragma once

// Shared by the remote control's tests: a back end with the remote control
// on, a torrent whose data is on disk, and programs run with a time bound.

#include <cstdio>
#include <string>

#include <sys/wait.h>

#include "engine/back_end_process.h"
#include "tests/needs_tool.h"

namespace rpc_test {

using namespace engine_test;

inline bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A single-file torrent over `size` random bytes written to folder/name;
// the .torrent goes to `torrent_file`. Returns the metainfo.
inline Cbencode_value make_seed(const std::string& folder, const std::string& name, size_t size,
                                const std::string& torrent_file, unsigned seed = 7) {
    fs::create_directories(folder);
    std::string data = random_bytes(size, seed);
    std::ofstream(folder + "/" + name, std::ios::binary) << data;
    const int64_t piece = 16384;
    std::string pieces;
    for (size_t at = 0; at < data.size(); at += piece)
        pieces += compute_sha1(std::string_view(data).substr(at, piece));
    Cbencode_value info(Cbencode_value::vt_dictionary);
    info.set("name", name);
    info.set("length", static_cast<int64_t>(size));
    info.set("piece length", piece);
    info.set("pieces", pieces);
    Cbencode_value t(Cbencode_value::vt_dictionary);
    t.set("announce", "http://127.0.0.1:1/announce");
    t.set("info", info);
    t.encode().write_file(torrent_file);
    return t;
}

// A back end with the remote control on a free port.
class Crpc_back_end {
public:
    explicit Crpc_back_end(const std::string& folder) : process(folder) {}
    bool start(std::vector<std::string> extra = {}) {
        port = free_port();
        extra.insert(extra.begin(), "--rpc-port=" + std::to_string(port));
        if (!process.start(extra))
            return false;
        return wait_for(
            [&] { return process.output().find("remote control port") != std::string::npos; });
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    Cback_end process;
    int port = 0;
};

} // namespace rpc_test
