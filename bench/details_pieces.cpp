// What the details pane's piece map costs each second for a torrent of
// 100 000 pieces: the engine's copy of the pieces under its lock (one byte a
// piece, from a torrent made in memory) and the front end's piece map taking
// a changed copy and drawing itself (into an image, offscreen).
#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "front_end/piece_map.h"
#include "torrent/torrent.h"
#include "torrent/torrent_details.h"

namespace {

constexpr int piece_count = 100000;

// Pieces had in runs, a few downloading, the rest missing.
std::string pieces_of(int round) {
    std::string pieces(piece_count, Ctorrent_details::piece_missing);
    for (int i = 0; i < piece_count; i++)
        if ((i / 37 + round) % 3 == 0)
            pieces[i] = Ctorrent_details::piece_have;
    for (int i = round % 1000; i < piece_count; i += 997)
        pieces[i] = Ctorrent_details::piece_downloading;
    return pieces;
}

void engine_details(benchmark::State& state) {
    Ctorrent t;
    t.piece_size = 16384;
    t.size = int64_t(piece_count) * t.piece_size;
    t.pieces.resize(piece_count);
    for (int i = 0; i < piece_count; i += 2)
        t.pieces[i].valid = true;
    Ctorrent_details d;
    for (auto _ : state) {
        t.details(d);
        benchmark::DoNotOptimize(d.pieces.data());
    }
}

void piece_map_change_and_paint(benchmark::State& state) {
    Cpiece_map map;
    map.resize(int(state.range(0)), 20);
    QImage image(map.size(), QImage::Format_RGB32);
    std::string pieces[2] = {pieces_of(0), pieces_of(1)};
    int round = 0;
    for (auto _ : state) {
        map.set_pieces(pieces[round++ & 1]);
        map.render(&image);
    }
}

} // namespace

BENCHMARK(engine_details)->Unit(benchmark::kMicrosecond);
BENCHMARK(piece_map_change_and_paint)->Arg(400)->Arg(1600)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
