// Moving a torrent's data to another folder, and the engine's own files to
// the data folder: the slow part runs on the disk worker, the loop points
// the torrent at the new place once it is done.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "engine/server.h"
#include "foundation/clock.h"
#include "torrent/data_move.h"

struct Cserver::Cmove {
    std::string info_hash;
    std::string target;
    bool was_running = false;
    Cmove_progress progress;
    std::atomic<bool> done{false};
    int result = 0;      // written by the worker before `done`
    std::string problem; // likewise
};

namespace {

Calert move_alert(int level, std::string message) {
    return Calert(now_seconds(), level, std::move(message), "Server");
}

std::string base_name_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void make_private_folders(const std::string& path) {
    for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
        ::mkdir(path.substr(0, i).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

} // namespace

void Cserver::completed_dir(const std::string& v) {
    std::lock_guard<Cserver> g(*this);
    completed_dir_ = v;
}

int Cserver::move_torrent(std::string_view info_hash, const std::string& folder,
                          std::string* problem) {
    std::lock_guard<Cserver> g(*this);
    auto refuse = [problem](int result, std::string why) {
        if (problem)
            *problem = std::move(why);
        return result;
    };
    Ctorrent* t = find_torrent(info_hash);
    if (!t)
        return refuse(move_no_torrent, "no torrent has that info hash");
    if (t->moving)
        return refuse(move_refused, "the torrent is being moved already");
    if (t->wants_info() || t->location.empty())
        return refuse(move_refused, "the torrent has no data yet");
    if (folder.empty() || folder[0] != '/')
        return refuse(move_refused, "the folder must be an absolute path");
    std::string from = t->location;
    std::string target = folder;
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    target += "/" + base_name_of(from);
    if (target == from)
        return refuse(move_started, std::string());
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0)
        return refuse(move_refused, target + " exists already");
    // A rename needs no room; a copy needs the whole torrent (what is not
    // written yet will be written there).
    if (!same_file_system(from, folder)) {
        int64_t room = free_space_at(folder);
        if (room >= 0 && room < t->size)
            return refuse(move_no_room, "not enough room in " + folder);
    }
    auto m = std::make_shared<Cmove>();
    m->info_hash = std::string(info_hash);
    m->target = target;
    m->was_running = t->running;
    // Links read and write the files: they go, and come back after.
    for (auto& l : t->links)
        l->close();
    t->links.clear();
    t->close_storage();
    t->moving = true;
    t->alert(5, "Torrent: moving the data to " + target);
    moves_.push_back(m);
    disk_jobs_.post([this, m, from] {
        m->result = move_data(from, m->target, m->progress, m->problem);
        m->done = true;
        wake();
    });
    return move_started;
}

int Cserver::move_progress(std::string_view info_hash, int64_t& done, int64_t& total) {
    std::lock_guard<Cserver> g(*this);
    for (const auto& m : moves_)
        if (m->info_hash == info_hash) {
            done = m->progress.done;
            total = m->progress.total;
            return 0;
        }
    return 1;
}

void Cserver::move_step() {
    finish_moves();
    scan_completed();
}

void Cserver::finish_moves() {
    for (auto i = moves_.begin(); i != moves_.end();) {
        Cmove& m = **i;
        if (!m.done) {
            ++i;
            continue;
        }
        if (Ctorrent* t = find_torrent(m.info_hash)) {
            t->moving = false;
            std::string where = t->location;
            if (m.result == 0) {
                where = m.target;
                t->alert(5, "Torrent: data moved to " + where);
                mark_state_dirty();
            } else {
                t->alert(2, "Torrent: the data stays in " + where + ": " + m.problem);
                alert(move_alert(2, "the data of " + where + " stays there: " + m.problem));
            }
            if (!m.problem.empty() && m.result == 0)
                alert(move_alert(3, m.problem));
            t->running = m.was_running;
            // The pieces it held are there still: no hashing pass.
            t->queue_open_storage(where);
        }
        i = moves_.erase(i);
    }
}

void Cserver::scan_completed() {
    // Data completed below Incompletes goes to its final folder, tried once
    // a torrent per run of the engine.
    int64_t now = monotonic_seconds();
    if (completed_dir_.empty() || now == completed_scan_time_)
        return;
    completed_scan_time_ = now;
    std::string incompletes = incompletes_path() + "/";
    for (auto& t : torrents_) {
        if (t->moving || t->checking() || t->location.compare(0, incompletes.size(), incompletes) ||
            t->selected_left() != 0 || t->selected_size() == 0 ||
            !completed_moves_tried_.insert(t->info_hash).second)
            continue;
        // Tried once a torrent per run: a refusal would repeat every second.
        std::string problem;
        if (move_torrent(t->info_hash, completed_dir_, &problem) != move_started)
            t->alert(3, "Torrent: completed data not moved: " + problem);
    }
}

void Cserver::migrate_engine_files() {
    if (data_dir_.empty() || data_dir_ == dir_)
        return;
    make_private_folders(data_dir_);
    struct stat st;
    // Once: a data folder that has a state of its own keeps it.
    if (::lstat(state_path().c_str(), &st) == 0 || ::lstat(trackers_path().c_str(), &st) == 0)
        return;
    for (const char* name : {"state.bin", "state.bin.bak", "trackers.bin"}) {
        std::string from = dir_ + "/" + name;
        std::string to = data_dir_ + "/" + name;
        if (::lstat(from.c_str(), &st) != 0)
            continue;
        Cmove_progress progress;
        std::string problem;
        if (move_data(from, to, progress, problem) == 0)
            alert(move_alert(5, from + " moved to " + to));
        else
            alert(move_alert(2, from + " not moved to " + to + ": " + problem));
    }
}
