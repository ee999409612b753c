// What the user chose to download of a torrent: the files not skipped.
#include <sys/stat.h>
#include <unistd.h>

#include "torrent/torrent.h"

int64_t Ctorrent::selected_size() const {
    int64_t n = 0;
    for (const Ctorrent_file& f : files)
        if (f.priority != skip_priority)
            n += f.size;
    return n;
}

int64_t Ctorrent::selected_left() const {
    if (left < 0)
        return -1;
    int64_t n = 0;
    for (const Ctorrent_file& f : files)
        if (f.priority != skip_priority)
            n += f.left;
    return n;
}

namespace {

bool exists(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
}

void make_folders_for(const std::string& name) {
    for (size_t i = name.find('/', 1); i != std::string::npos; i = name.find('/', i + 1))
        ::mkdir(name.substr(0, i).c_str(), 0777);
}

// Removes the empty folders from `name`'s up to and with `top`.
void remove_empty_folders(std::string name, const std::string& top) {
    for (;;) {
        name = name.substr(0, name.find_last_of('/'));
        if (name.size() < top.size() || ::rmdir(name.c_str()) != 0 || name == top)
            return;
    }
}

} // namespace

void Ctorrent::park_skipped_files() {
    // A single file is the torrent itself: nothing to keep apart from.
    for (Ctorrent_file& f : files)
        f.parked = f.priority == skip_priority && !f.path.empty() && !exists(location + f.path);
}

void Ctorrent::file_skipped(Ctorrent_file& f) {
    if (left < 0 || f.path.empty() || f.fd >= 0 || exists(location + f.path))
        return;
    f.parked = true;
}

void Ctorrent::file_selected(Ctorrent_file& f) {
    if (f.parked) {
        // An open handle follows the rename: queued writes still land.
        std::string part = file_name(f);
        f.parked = false;
        if (exists(part)) {
            make_folders_for(file_name(f));
            if (::rename(part.c_str(), file_name(f).c_str()) == 0)
                remove_empty_folders(part, location + parts_folder);
        }
    }
    if (f.size <= 0 || piece_size <= 0)
        return;
    // As after a failed check: a link that found nothing to ask for becomes
    // interested again when the remote has one of these pieces.
    for (auto& l : links)
        for (int i = first_piece(f); i <= last_piece(f) && i < piece_count(); i++)
            if (!pieces[i].valid)
                l->piece_invalid(i);
}
