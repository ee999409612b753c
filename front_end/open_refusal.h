#pragma once

#include <QString>
#include <string>

#include "foundation/bencode.h"

class Ctorrent_summary;

// Why the window refuses a file as a torrent, in the user's words: empty when
// the summary checks. `metainfo` is the file's decoded bytes.
QString torrent_refusal(const Cbencode_value& metainfo, const Ctorrent_summary& summary);
// The info hash of decoded metainfo (SHA-1 of its info dictionary).
std::string metainfo_info_hash(const Cbencode_value& metainfo);
