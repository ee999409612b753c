// Reads arbitrary bytes as a .torrent file. A torrent that is accepted must
// be self-consistent: its pieces cover its files, its hash is that of its
// encoded info, and its saved-state record reads back the same.
#include <cstdlib>
#include <cstring>

#include "foundation/sha1.h"
#include "foundation/stream.h"
#include "torrent/torrent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ctorrent t;
    if (t.parse_metainfo(Cbuffer(data, size)) != metainfo_error::none)
        return 0;
    if (t.info_hash != compute_sha1(t.info) || t.size < 1 || t.pieces.empty())
        abort();
    int64_t piece_bytes = 0;
    for (const Ctorrent_piece& p : t.pieces)
        piece_bytes += p.size;
    if (piece_bytes != t.size)
        abort();
    for (size_t i = 1; i < t.files.size(); i++)
        if (t.files[i].offset < t.files[i - 1].end())
            abort();
    if (metainfo_error_text(metainfo_error::none).empty())
        abort();

    Cbuffer record;
    unsigned char* w = record.write_start(t.state_size());
    Cstream_writer out(w);
    t.save_state(out, true);
    if (static_cast<size_t>(out.w() - w) != record.size())
        abort();
    Ctorrent back;
    Cstream_reader in(record.data(), record.size());
    if (back.load_state(in) || back.info_hash != t.info_hash ||
        back.pieces.size() != t.pieces.size())
        abort();
    return 0;
}
