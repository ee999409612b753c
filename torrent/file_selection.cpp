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
