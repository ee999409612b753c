// The front end's readers of bytes: the light reading of a .torrent file
// (outside input) and the status snapshot reader, fed the same bytes; every
// cell text is made from what the reader kept. The front end library links
// Qt, so the two Qt-free sources are built into this target directly.
#include <cstddef>
#include <cstdint>

#include "foundation/bencode.h"
#include "foundation/buffer.h"
#include "front_end/list_columns.cpp"
#include "front_end/torrent_rows.cpp"
#include "front_end/torrent_summary.cpp"
#include "front_end/unit_text.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cbencode_value metainfo;
    metainfo.parse(data, size);
    Ctorrent_summary summary;
    summary.read(metainfo);
    summary.check();

    Cbuffer bytes(data, size);
    Ctorrent_rows rows;
    rows.read(bytes);
    rows.read(bytes); // the second merge matches rows and peers
    for (auto& [id, row] : rows.rows()) {
        for (int c = 0; c < torrent_column_count(true); c++) {
            torrent_cell_text(row, static_cast<torrent_column>(c));
            compare_torrents(row, rows.rows().begin()->second, static_cast<torrent_column>(c));
        }
        for (auto& [peer_id, peer] : row.peers)
            for (int c = 0; c < peer_column_count(true); c++) {
                peer_cell_text(peer, row.size, static_cast<peer_column>(c));
                compare_peers(peer, peer, static_cast<peer_column>(c));
            }
    }
    rows.tray_tip();
    return 0;
}
