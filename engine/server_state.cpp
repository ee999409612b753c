#include "engine/server.h"
#include "foundation/stream.h"

// The state file: version 1 (4 bytes), the number of torrents (4 bytes),
// then each torrent's record in list order. Written whole to a temporary
// file, flushed and renamed over the old one, so that a crash or a full disk
// during a save leaves the previous list in place.

void Cserver::load_state() {
    std::lock_guard<Cserver> g(*this);
    Cbuffer content;
    content.read_file(state_path());
    if (content.size() < 8)
        return;
    Cstream_reader r(content.data(), content.size());
    if (r.read_int(4) != 1)
        return;
    uint64_t count = r.read_int(4);
    // Records read whole stay loaded; the load stops at the first one that
    // the content cuts short or whose info does not parse.
    for (uint64_t i = 0; i < count && r.remaining(); i++) {
        auto t = std::make_unique<Ctorrent>(this);
        if (t->load_state(r) != 0)
            break;
        t->open_storage(t->location);
        t->peer_id = make_peer_id();
        torrents_.push_front(std::move(t));
    }
}

void Cserver::save_state(bool intermediate) {
    std::lock_guard<Cserver> g(*this);
    size_t size = 8;
    for (const auto& t : torrents_)
        size += t->state_size();
    Cbuffer b(size);
    Cstream_writer w(b.write_start(size));
    w.write_int(4, 1);
    w.write_int(4, torrents_.size());
    for (const auto& t : torrents_)
        t->save_state(w, intermediate);
    b.write_file_atomic(state_path());
}
