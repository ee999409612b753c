// The remote control's request handler, the real one, over a running engine
// (its listeners on 127.0.0.1, its folder in a temporary directory): any
// bytes as the body of a POST /transmission/rpc. Inputs that name a
// download-dir, a filename or a path are skipped: they would reach folders
// outside the temporary one or other hosts, which is the point of those
// arguments, not a fault. Every torrent it opened is closed again before the
// next input, and the settings are put back.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/server.h"
#include "rpc/rpc_handler.h"

namespace {

struct Cfixture {
    Cserver server;
    Crpc_handler handler{server};
};

Cfixture& fixture() {
    static Cfixture* f = [] {
        std::string dir =
            (std::filesystem::temp_directory_path() / "harvane_fuzz_rpc_XXXXXX").string();
        if (!mkdtemp(dir.data()))
            abort();
        static std::string folder = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        // Data removed with delete-local-data goes to a Trash in there too.
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        auto* f = new Cfixture;
        Cserver& s = f->server;
        s.dir(dir);
        s.accounts_key_path(dir + "/accounts.key");
        s.bind_address(Cnet_address::v4(htonl(INADDR_LOOPBACK), 0));
        s.admin_port(0);
        s.peer_port(0);
        s.tracker_port(0);
        std::thread([&s] { s.run(); }).detach();
        for (int i = 0; i < 1000 && !s.running(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!s.running())
            abort();
        return f;
    }();
    return *f;
}

bool names_outside(const nlohmann::json& j, int depth = 0) {
    if (depth > 64)
        return true;
    if (j.is_object()) {
        for (auto i = j.begin(); i != j.end(); ++i)
            if (i.key() == "download-dir" || i.key() == "filename" || i.key() == "path" ||
                names_outside(i.value(), depth + 1))
                return true;
    } else if (j.is_array()) {
        for (const auto& v : j)
            if (names_outside(v, depth + 1))
                return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_discarded() && names_outside(parsed))
        return 0;
    Cfixture& f = fixture();
    Cserver& s = f.server;
    // Under the lock throughout, so that the loop never binds a port the
    // input set.
    std::lock_guard<Cserver> g(s);
    int peer_port = s.bound_peer_port();
    int status = 0;
    std::string reply = f.handler.handle(body, status);
    if (status != 200 && status != 204 && status != 400 && status != 413)
        abort();
    if (status != 204) {
        nlohmann::json r = nlohmann::json::parse(reply, nullptr, false);
        if (r.is_discarded() || !r.is_object())
            abort();
    }
    s.peer_port(peer_port);
    s.download_rate(0);
    s.upload_rate(0);
    s.upload_slots(8);
    s.seeding_ratio(0);
    s.peer_limit(500);
    s.peer_limit_per_torrent(100);
    while (!s.torrents().empty())
        s.close_torrent(s.torrents().front()->info_hash, true);
    return 0;
}
