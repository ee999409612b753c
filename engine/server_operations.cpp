#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/server.h"
#include "engine/server_dht.h"
#include "foundation/stream.h"
#include "torrent/torrent_details.h"
#include "tracker/detail/secure_random.h"

Ctorrent* Cserver::find_torrent(std::string_view info_hash) {
    for (auto& t : torrents_) {
        if (t->info_hash == info_hash)
            return t.get();
    }
    return nullptr;
}

// True when the loop runs. Another thread never waits for an engine that is
// still starting (the interface thread would freeze): it is told the engine
// is not running and may ask again. The engine thread itself (an admin
// request) is inside the loop, even in the cycle that ends it, when
// `running` is already false.
bool Cserver::wait_until_running() {
    if (std::this_thread::get_id() == engine_thread_)
        return true;
    return running_;
}

int Cserver::add_torrent(const Cbuffer& metainfo, const std::string& path,
                         metainfo_error* refusal) {
    if (!wait_until_running())
        return engine_not_running;
    std::lock_guard<Cserver> g(*this);
    auto t = std::make_unique<Ctorrent>(this);
    if (metainfo_error e = t->parse_metainfo(metainfo); e != metainfo_error::none) {
        if (refusal)
            *refusal = e;
        return invalid_metainfo;
    }
    if (find_torrent(t->info_hash))
        return already_open;
    // The files are opened and checked on the loop; the torrent counts as
    // checking until then.
    t->queue_open_storage(path);
    t->peer_id = make_peer_id();
    t->added_time = now_seconds();
    torrents_.push_front(std::move(t));
    mark_state_dirty();
    wake();
    return added;
}

int Cserver::close_torrent(std::string_view info_hash, bool delete_data) {
    std::lock_guard<Cserver> g(*this);
    for (auto i = torrents_.begin(); i != torrents_.end(); ++i) {
        if ((*i)->info_hash != info_hash)
            continue;
        (*i)->close_storage();
        if (delete_data) {
            std::string location = (*i)->location;
            disk_jobs_.post([this, location] { Ctorrent::delete_data(location, this); });
        }
        torrents_.erase(i);
        mark_state_dirty();
        return 0;
    }
    return 1;
}

int Cserver::pause_torrent(std::string_view info_hash) {
    std::lock_guard<Cserver> g(*this);
    Ctorrent* t = find_torrent(info_hash);
    if (!t)
        return 1;
    t->running = false;
    t->stopped_by_disk_error = false; // the user's pause holds
    return 0;
}

int Cserver::unpause_torrent(std::string_view info_hash) {
    std::lock_guard<Cserver> g(*this);
    Ctorrent* t = find_torrent(info_hash);
    if (!t)
        return 1;
    t->running = true;
    t->disk_error.clear();
    t->stopped_by_disk_error = false;
    wake();
    return 0;
}

int Cserver::announce(std::string_view info_hash) {
    std::lock_guard<Cserver> g(*this);
    Ctorrent* t = find_torrent(info_hash);
    if (!t)
        return 1;
    if (t->tracker)
        t->tracker->announce_now();
    wake();
    return 0;
}

int Cserver::dht_node_count() {
    std::lock_guard<Cserver> g(*this);
    Cbencode_value s = dht_->status();
    return s.find("port").integer() > 0 ? static_cast<int>(s.find("nodes").integer()) : -1;
}

int Cserver::recheck_torrent(std::string_view info_hash) {
    std::lock_guard<Cserver> g(*this);
    Ctorrent* t = find_torrent(info_hash);
    if (!t)
        return 1;
    if (!t->recheck())
        return 2;
    mark_state_dirty();
    wake();
    return 0;
}

void Cserver::set_file_priority(std::string_view info_hash, const std::string& path, int priority) {
    std::lock_guard<Cserver> g(*this);
    if (Ctorrent* t = find_torrent(info_hash)) {
        t->set_file_priority(path, priority);
        mark_state_dirty();
    }
}

bool Cserver::torrent_details(const std::string& info_hash, Ctorrent_details& out) {
    std::lock_guard<Cserver> g(*this);
    Ctorrent* t = find_torrent(info_hash);
    if (!t)
        return false;
    t->details(out);
    return true;
}

std::string Cserver::get_link(std::string_view info_hash) {
    std::lock_guard<Cserver> g(*this);
    Ctorrent* t = find_torrent(info_hash);
    return t ? t->link() : std::string();
}

Cbuffer Cserver::get_status(int flags) {
    std::lock_guard<Cserver> g(*this);
    size_t size = 4;
    for (const auto& t : torrents_)
        size += t->pre_dump(flags);
    // The sizes reserve the buffer in one go; the writer grows it should one
    // of them fall short.
    Cbuffer b;
    Cstream_writer w(b, size);
    w.write_int(4, torrents_.size());
    for (const auto& t : torrents_)
        t->dump(w, flags);
    w.finish();
    return b;
}

Cbuffer Cserver::get_status(std::string_view info_hash, int flags) {
    std::lock_guard<Cserver> g(*this);
    Ctorrent* t = find_torrent(info_hash);
    if (!t)
        return Cbuffer();
    Cbuffer b;
    Cstream_writer w(b, t->pre_dump(flags));
    t->dump(w, flags);
    w.finish();
    return b;
}

Cbuffer Cserver::get_trackers() {
    std::lock_guard<Cserver> g(*this);
    return tracker_accounts_.write();
}

void Cserver::set_trackers(const Cbuffer& accounts) {
    std::lock_guard<Cserver> g(*this);
    tracker_accounts_.read(accounts);
    if (tracker_accounts_.save(trackers_path(), key_path()) == 2)
        alert(Calert(now_seconds(), 4,
                     "Tracker accounts: no key file, passwords are not kept on disk", "Server"));
}

bool Cserver::attach(std::string_view info_hash, std::string_view handshake,
                     const Cnet_address& remote, const Csocket& socket) {
    std::lock_guard<Cserver> g(*this);
    if (!accepting_peers())
        return false;
    bool taken = false;
    for (auto& t : torrents_) {
        if (t->info_hash == info_hash && t->accept_link(handshake, remote, socket))
            taken = true;
    }
    return taken;
}

std::string Cserver::make_peer_id() {
    static constexpr char table[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWYXZabcdefghijklmnopqrstuvwyxz";
    // Remotes tell engines apart by it (libtorrent closes a second link with
    // the same id), so it comes from the system's secure source rather than
    // rand(), which engines started together would share.
    unsigned char random[12];
    secure_random(random, sizeof random);
    std::string id = "ZEV022--";
    for (unsigned char r : random)
        id += table[r % 62];
    // The mark of this system: the two low bits of characters 17 and 19 are
    // those of characters 16 and 18, inverted. The result stays printable.
    id[17] = static_cast<char>((id[17] & ~3) | (~id[16] & 3));
    id[19] = static_cast<char>((id[19] & ~3) | (~id[18] & 3));
    return id;
}
