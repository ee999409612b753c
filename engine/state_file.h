#pragma once

#include <list>
#include <memory>
#include <string>

#include "foundation/buffer.h"
#include "torrent/torrent.h"

// The state file "state.bin": version 1 (4 bytes, big-endian), the number of
// torrents (4 bytes), then each torrent's record.

// Reads the records of a state file's content, in file order, without
// opening any storage. Nothing when the content is shorter than 8 bytes or of
// another version. Reading stops at the end of the content: records read whole
// before a damaged or cut one are returned, the damaged one is not.
std::list<std::unique_ptr<Ctorrent>> read_state_file(const Cbuffer& content, Ctorrent_host* host);

// The content of a state file holding `torrents` in list order.
Cbuffer write_state_file(const std::list<std::unique_ptr<Ctorrent>>& torrents, bool intermediate);

// Removes the temporary files that saves of "state.bin" and "trackers.bin"
// interrupted by a crash left in `dir`.
void remove_stale_temporaries(const std::string& dir);
