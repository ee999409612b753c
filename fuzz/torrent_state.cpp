// Reads arbitrary bytes as a run of saved-state torrent records, as the
// engine does at start. The reader must stop at the end of its content; each
// record read whole must write back to the same size it says, and what it
// writes must read back whole with the same dates, texts and tiers.
#include <cstdlib>

#include "foundation/stream.h"
#include "torrent/torrent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cstream_reader r(data, size);
    for (int i = 0; i < 64; i++) {
        Ctorrent t;
        if (t.load_state(r))
            break;
        Cbuffer record;
        unsigned char* w = record.write_start(t.state_size());
        Cstream_writer out(w);
        t.save_state(out, false);
        if (static_cast<size_t>(out.w() - w) != t.state_size())
            abort();
        Ctorrent back;
        Cstream_reader again(w, t.state_size());
        if (back.load_state(again) || again.remaining() != 0)
            abort();
        bool part = t.added_time || t.completed_time || !t.comment.empty() || !t.created_by.empty();
        if (back.added_time != t.added_time || back.completed_time != t.completed_time ||
            back.comment != t.comment || back.created_by != t.created_by ||
            (part && back.tracker_tier_list() != t.tracker_tier_list()))
            abort();
    }
    return 0;
}
