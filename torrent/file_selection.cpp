// What the user chose to download of a torrent: the files not skipped.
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

void Ctorrent::file_selected(const Ctorrent_file& f) {
    if (f.size <= 0 || piece_size <= 0)
        return;
    // As after a failed check: a link that found nothing to ask for becomes
    // interested again when the remote has one of these pieces.
    for (auto& l : links)
        for (int i = first_piece(f); i <= last_piece(f) && i < piece_count(); i++)
            if (!pieces[i].valid)
                l->piece_invalid(i);
}
