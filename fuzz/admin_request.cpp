// The engine's admin request handler, the real one: a running engine (its
// listeners on 127.0.0.1, its folder in a temporary directory) answers
// requests made from arbitrary bytes. The first byte picks the action, the
// rest is read as bencode and becomes the request's other value: the whole
// metainfo of "open torrent", the hash of the torrent commands ("get
// details" among them), or the keys of "set options". Every torrent it
// opened is closed again before the next input, and the ports stay where
// they are.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <unistd.h>

#include "engine/server.h"
#include "foundation/bencode.h"

namespace {

Cserver& engine() {
    static Cserver* s = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "harvane_fuzz_XXXXXX").string();
        if (!mkdtemp(dir.data()))
            abort();
        static std::string folder = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        auto* s = new Cserver;
        s->dir(dir);
        s->accounts_key_path(dir + "/accounts.key");
        s->bind_address(Cnet_address::v4(htonl(INADDR_LOOPBACK), 0));
        s->admin_port(0);
        s->peer_port(0);
        s->tracker_port(0);
        std::thread([s] { s->run(); }).detach();
        for (int i = 0; i < 1000 && !s->running(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!s->running())
            abort();
        return s;
    }();
    return *s;
}

const char* const actions[] = {"open torrent",  "set options",   "get status",     "get options",
                               "close torrent", "pause torrent", "unpause torrent"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    Cserver& s = engine();
    Cbencode_value value;
    if (value.parse(data + 1, size - 1))
        return 0;
    Cbencode_value request(Cbencode_value::vt_dictionary);
    size_t pick = data[0] % 9;
    // 7 sends the value as it came; 8 asks for a torrent's details.
    const char* name = pick == 8 ? "get details" : pick < 7 ? actions[pick] : "";
    if (pick == 7) {
        request = value; // any value at all, as it came
    } else if (pick == 1 && value.type() == Cbencode_value::vt_dictionary) {
        request = value;
        request.set("action", name);
    } else {
        request.set("action", name);
        request.set(pick == 0 ? "torrent" : "hash", value);
    }

    // Under the lock throughout, so that the loop never sees a port the
    // input set: it would bind it.
    std::lock_guard<Cserver> g(s);
    int peer_port = s.bound_peer_port();
    int tracker_port = s.bound_tracker_port();
    Cbencode_value reply = s.admin_request(request);
    if (reply.type() != Cbencode_value::vt_dictionary)
        abort();
    const std::string& result = reply.find("result").string();
    if (pick == 0 && result != "added" && result != "already open" &&
        (result != "refused" || reply.find("error").string().empty()))
        abort();
    s.peer_port(peer_port);
    s.tracker_port(tracker_port);
    while (!s.torrents().empty())
        s.close_torrent(s.torrents().front()->info_hash, true);
    return 0;
}
