#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "engine/server.h"
#include "engine/state_file.h"
#include "foundation/stream.h"

std::list<std::unique_ptr<Ctorrent>> read_state_file(const Cbuffer& content, Ctorrent_host* host) {
    std::list<std::unique_ptr<Ctorrent>> torrents;
    if (content.size() < 8)
        return torrents;
    Cstream_reader r(content.data(), content.size());
    if (r.read_int(4) != 1)
        return torrents;
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count && r.remaining(); i++) {
        auto t = std::make_unique<Ctorrent>(host);
        if (t->load_state(r) != 0)
            break;
        torrents.push_back(std::move(t));
    }
    return torrents;
}

Cbuffer write_state_file(const std::list<std::unique_ptr<Ctorrent>>& torrents, bool intermediate) {
    size_t size = 8;
    for (const auto& t : torrents)
        size += t->state_size();
    Cbuffer b(size);
    Cstream_writer w(b.write_start(size));
    w.write_int(4, 1);
    w.write_int(4, torrents.size());
    for (const auto& t : torrents)
        t->save_state(w, intermediate);
    return b;
}

namespace {

// A save cut short by a crash leaves its temporary file behind: "state.bin" or
// "trackers.bin", then ".tmp." and the six characters that mkstemp chose.
bool is_stale_temporary(std::string_view name) {
    for (std::string_view base : {"state.bin.tmp.", "trackers.bin.tmp."}) {
        if (name.size() == base.size() + 6 && name.substr(0, base.size()) == base)
            return true;
    }
    return false;
}

} // namespace

void remove_stale_temporaries(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* e = readdir(d)) {
        if (is_stale_temporary(e->d_name))
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

void Cserver::load_state() {
    std::lock_guard<Cserver> g(*this);
    Cbuffer content;
    content.read_file(state_path());
    // Saved torrents come back at the front one after the other, so the list
    // order reverses at each start.
    for (auto& t : read_state_file(content, this)) {
        t->open_storage(t->location);
        t->peer_id = make_peer_id();
        torrents_.push_front(std::move(t));
    }
}

// Written whole to a temporary file, flushed and renamed over the old one, so
// that a crash or a full disk during a save leaves the previous list in place.
void Cserver::save_state(bool intermediate) {
    std::lock_guard<Cserver> g(*this);
    write_state_file(torrents_, intermediate).write_file_atomic(state_path());
}
