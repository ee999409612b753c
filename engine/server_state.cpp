// What the engine keeps of its torrents across starts: loading state.bin at
// start (what can be trusted of it, a damaged file kept aside), and saving it
// when it changed, at most every few seconds, and at stop.
#include <cstdio>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/server.h"
#include "engine/server_dht.h"
#include "engine/state_file.h"
#include "foundation/regular_file.h"

namespace {

Calert state_alert(int level, std::string message) {
    return Calert(now_seconds(), level, std::move(message), "Server");
}

// "state.bin.damaged-20261221T045012Z", with "-2", "-3" ... when a file of
// that name is there already: a damaged file is never replaced.
std::string damaged_name(const std::string& path) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string base = path + ".damaged-" + stamp;
    std::string name = base;
    struct stat st;
    for (int i = 2; ::lstat(name.c_str(), &st) == 0 && i < 1000; i++)
        name = base + "-" + std::to_string(i);
    return name;
}

// What a damaged state.bin cannot give is taken from the backup, the save
// before, where it checks: with a trailer that checks, the records that do not
// match their checksum, by the info hash the trailer gives them; without one
// (cut short, another version, random bytes), nothing of the file can be
// checked and the whole backup stands in for it, when it is undamaged. The
// number of torrents taken; `whole` tells the second case.
size_t take_from_backup(const std::string& backup, Cstate_content& state, Ctorrent_host* host,
                        bool& whole) {
    whole = false;
    Cbuffer content;
    std::string problem;
    if (read_regular_file(backup, content, problem) != file_read::ok)
        return 0;
    Cstate_content earlier = read_state(content, host);
    if (!state.checked) {
        if (earlier.damaged)
            return 0;
        whole = true;
        state.torrents = std::move(earlier.torrents);
        state.records = earlier.records;
        return state.torrents.size();
    }
    size_t taken = 0;
    for (Cloaded_torrent& l : state.torrents) {
        if (l.torrent || l.damaged_hash.empty())
            continue;
        bool loaded = false;
        for (const Cloaded_torrent& o : state.torrents)
            loaded = loaded || (o.torrent && o.torrent->info_hash == l.damaged_hash);
        if (loaded)
            continue;
        for (Cloaded_torrent& e : earlier.torrents) {
            if (e.torrent && e.torrent->info_hash == l.damaged_hash) {
                l = std::move(e);
                taken++;
                break;
            }
        }
    }
    return taken;
}

} // namespace

int Cserver::load_state() {
    std::lock_guard<Cserver> g(*this);
    const std::string path = state_path();
    Cbuffer content;
    std::string problem;
    switch (read_regular_file(path, content, problem)) {
    case file_read::missing:
        state_loaded_ = true;
        return 0;
    case file_read::ok:
        break;
    case file_read::not_regular:
    case file_read::unreadable:
        // Starting without it would save an empty list over it at the first
        // change: the user decides what to do with the file first.
        alert(state_alert(0, path + " " + problem +
                                 "; the engine does not start, so as not to replace it"));
        return 1;
    }
    Cstate_content state = read_state(content, this);
    dht_->load(state.dht);
    if (state.damaged) {
        std::string aside = damaged_name(path);
        if (rename(path.c_str(), aside.c_str()) != 0) {
            alert(state_alert(0, path + " is damaged (" + state.problem +
                                     ") and cannot be kept aside as " + aside +
                                     "; the engine does not start, so as not to replace it"));
            return 1;
        }
        bool whole = false;
        size_t from_backup = take_from_backup(path + ".bak", state, this, whole);
        size_t loaded = 0;
        for (const Cloaded_torrent& l : state.torrents)
            loaded += l.torrent ? 1 : 0;
        std::string backup_text;
        if (whole)
            backup_text = ", all from " + path + ".bak";
        else if (from_backup)
            backup_text = " (" + std::to_string(from_backup) + " of them from " + path + ".bak)";
        alert(state_alert(0, path + " is damaged (" + state.problem +
                                 "): " + std::to_string(loaded) + " of " +
                                 std::to_string(state.records) + " torrents loaded" + backup_text +
                                 "; the damaged file is kept as " + aside +
                                 ", the previous save as " + path + ".bak"));
    }
    // Saved torrents come back at the front one after the other, so the list
    // order reverses at each start.
    for (Cloaded_torrent& l : state.torrents) {
        if (!l.torrent)
            continue;
        // A stop during the start ends it here; nothing is saved then, since
        // the list is not whole. Not once a damaged file went aside: the
        // list it gave is saved whole, or the next start would find none.
        if (stop_requested_ && !state.damaged)
            return 0;
        Ctorrent& t = *l.torrent;
        // Older versions saved a torrent from a link that had no info
        // dictionary yet without its hash: nothing can be done with it.
        if (t.info.empty() && t.info_hash.empty())
            continue;
        // One still waiting for its dictionary has no files yet.
        if (!t.wants_info()) {
            // Files changed since the save (or of a save that did not note
            // them) are hashed: what was valid then may be gone or different.
            t.park_skipped_files(); // their stamps are those of their parked bytes
            if (!l.has_stamps || l.stamps != file_stamps(t))
                t.check_on_open = true;
            t.open_storage(t.location);
        }
        t.peer_id = make_peer_id();
        // Saved by a version that kept no dates: added now, kept from now on.
        if (t.added_time == 0) {
            t.added_time = now_seconds();
            mark_state_dirty();
        }
        torrents_.push_front(std::move(l.torrent));
    }
    state_loaded_ = true;
    return 0;
}

void Cserver::mark_state_dirty() {
    state_dirty_ = true;
}

// Written whole to a temporary file, flushed and renamed over the old one, so
// that a crash or a full disk during a save leaves the previous list in place.
// The content is made under the lock, the file written without it.
void Cserver::save_state(bool intermediate) {
    Cbuffer content;
    {
        std::lock_guard<Cserver> g(*this);
        // A list not loaded whole (a stop during the start) is never saved.
        if (!state_loaded_)
            return;
        state_dirty_ = false;
        content = write_state_file(torrents_, intermediate, dht_->save());
    }
    last_state_save_ = std::chrono::steady_clock::now();
    std::string problem;
    if (write_state_atomic(state_path(), content, problem) != 0) {
        // Tried again at the next due save; told once until a save works.
        state_dirty_ = true;
        if (!state_save_failed_)
            alert(state_alert(3, state_path() + " cannot be written: " + problem));
        state_save_failed_ = true;
        return;
    }
    state_save_failed_ = false;
}

void Cserver::save_state_if_due() {
    if (state_dirty_ && std::chrono::steady_clock::now() - last_state_save_ >= state_save_interval)
        save_state(true);
}
