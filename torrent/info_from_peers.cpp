// A torrent known by its info hash alone (a zevp:// link, later a magnet
// link) takes its info dictionary from its peers, whatever the message that
// carried it, through this one path.
#include "foundation/bencode.h"
#include "foundation/sha1.h"
#include "torrent/torrent.h"

bool Ctorrent::wants_info() const {
    return info.empty() && pieces.empty() && info_hash.size() == 20;
}

void Ctorrent::add_info_block(int64_t offset, std::string_view bytes, bool last) {
    if (!wants_info())
        return;
    switch (info_assembly.add(offset, bytes, last, info_hash)) {
    case Cinfo_assembly::result::partial:
        return;
    case Cinfo_assembly::result::bad:
        alert(4, "Torrent: the info dictionary from peers does not match the info hash");
        return;
    case Cinfo_assembly::result::complete:
        break;
    }
    std::string whole = info_assembly.bytes();
    info_assembly.clear();
    set_info(whole);
}

bool Ctorrent::set_info(std::string_view bytes) {
    if (!wants_info())
        return false;
    if (compute_sha1(bytes) != info_hash) {
        alert(4, "Torrent: the info dictionary does not match the info hash");
        return false;
    }
    Cbencode_value v;
    std::string wanted = info_hash;
    metainfo_error e = v.parse(bytes) ? metainfo_error::not_bencoded : parse_info(v);
    // parse_info keeps the dictionary as it encodes it again: one that was
    // not in the canonical form would name another torrent.
    if (e == metainfo_error::none && info_hash != wanted) {
        alert(4, "Torrent: the info dictionary is not in canonical form");
        e = metainfo_error::not_bencoded;
    }
    if (e != metainfo_error::none) {
        if (e != metainfo_error::not_bencoded)
            alert(4, "Torrent: the info dictionary is refused: " +
                         std::string(metainfo_error_text(e)));
        info_hash = wanted;
        info = Cbuffer();
        files.clear();
        pieces.clear();
        location.clear();
        info_name.clear();
        return false;
    }
    // Whichever path brought it, what the others gathered is of no use now.
    info_assembly.clear();
    metadata_fetch.clear();
    update_piece_priorities();
    link_peers.clear();
    alert(5, "Torrent: info dictionary received, " + std::to_string(pieces.size()) + " pieces");
    // Links made before knew nothing of their remotes' pieces: they are made
    // again (post_select), and the host decides where the files go.
    relink_ = true;
    if (server)
        server->info_received(*this);
    return true;
}
