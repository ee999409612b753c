// The torrents page's one-second refresh without the drawing: merging a
// snapshot of N torrents (with 20 peers each) into the rows, sorting them by
// a column, and making the cell texts of one screenful (40 rows). The front
// end library links Qt, so its Qt-free sources are built in directly.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

#include "foundation/buffer.h"
#include "foundation/stream.h"
#include "front_end/list_columns.cpp"
#include "front_end/torrent_rows.cpp"
#include "front_end/unit_text.cpp"

namespace {

// Times what one refresh does to a list of torrents: read the snapshot, order the rows, format the
// cells of the visible ones. The snapshot is written field by field in the order that
// Ctorrent_rows::read takes it, so the writer here must follow any change to that format. It is
// made once per benchmark run, and every iteration reads the same bytes.
Cbuffer make_snapshot(int torrents, int peers) {
    std::string peer_id = "-TR2940-abcdefghijkl";
    std::string location = "/home/user/Documents/Harvane/Incompletes/some torrent name 0000";
    std::string tracker = "http://tracker.example.org:6969/announce";
    // Must equal the bytes written below, so a new field needs its size added here. A peer has 8
    // bytes of address and port, 24 of counters, 8 of two more integers and 5 flags; with 4 for
    // the length before its id that makes the 49.
    size_t size = 4 + torrents * (100 + 20 + location.size() + 4 + tracker.size() +
                                  peers * (49 + peer_id.size()));
    Cbuffer bytes;
    Cstream_writer w(bytes.write_start(size));
    w.write_int(4, torrents);
    for (int t = 0; t < torrents; t++) {
        // The torrent's number goes into the first four bytes, lowest first, to make each hash
        // distinct: 258 gives 2, 1, 0, 0.
        std::string hash(20, '\0');
        for (int i = 0; i < 4; i++)
            hash[i] = static_cast<char>(t >> (8 * i));
        w.write_string(hash);
        w.write_string(location);
        w.write_int(4, 1);
        w.write_string(tracker);
        for (int64_t v : {int64_t(0), int64_t(t) * 1000, int64_t(1) << 30, int64_t(0),
                          int64_t(t) * 77, int64_t(t) * 13})
            w.write_int(8, v);
        for (int32_t v : {t * 3, t * 5, 4, 9, 120, 300, 1})
            w.write_int(4, v);
        w.write_int(4, peers);
        for (int p = 0; p < peers; p++) {
            w.write_int(4, 0x0a000000 + p);
            w.write_int(4, 6881);
            w.write_string(peer_id);
            w.write_int(8, p * 1000);
            w.write_int(8, p * 2000);
            w.write_int(8, p * 3000);
            w.write_int(4, p);
            w.write_int(4, p);
            // The length is explicit because the data holds zero bytes.
            w.write_data("\1\0\1\0\1", 5);
        }
        w.write_int(4, 0);
        w.write_int(4, 0);
    }
    return bytes;
}

void refresh(benchmark::State& state) {
    Cbuffer snapshot = make_snapshot(static_cast<int>(state.range(0)), 20);
    Ctorrent_rows rows;
    // The rows are filled once untimed, so the loop measures merging into rows that exist, not
    // creating them.
    rows.read(snapshot);
    std::vector<const torrent_row*> order;
    size_t text_bytes = 0;
    for (auto _ : state) {
        rows.read(snapshot);
        // The pointers refer to elements of rows, so they are collected again after each read;
        // clear() keeps the vector's capacity.
        order.clear();
        for (auto& [id, row] : rows.rows())
            order.push_back(&row);
        // Rows that compare equal keep the container's order.
        std::stable_sort(order.begin(), order.end(),
                         [](const torrent_row* a, const torrent_row* b) {
                             return compare_torrents(*a, *b, torrent_column::percent) < 0;
                         });
        for (size_t r = 0; r < order.size() && r < 40; r++)
            for (int c = 0; c < torrent_column_count(false); c++)
                text_bytes += torrent_cell_text(*order[r], static_cast<torrent_column>(c)).size();
    }
    // Using the sum keeps the compiler from dropping the text making as dead work.
    benchmark::DoNotOptimize(text_bytes);
    state.SetLabel(std::to_string(snapshot.size() / 1024) + " KiB snapshot");
}

} // namespace

BENCHMARK(refresh)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
