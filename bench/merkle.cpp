// The hash of one 32 KiB Merkle block (32 segment hashes and their fold), which
// runs on every block a Merkle torrent stores or checks.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "foundation/merkle_tree.h"

namespace {

void bm_block_hash(benchmark::State& state) {
    std::mt19937 random(7);
    std::string block(static_cast<size_t>(state.range(0)), '\0');
    for (char& c : block)
        c = static_cast<char>(random());
    for (auto _ : state) {
        std::string hash = block_hash(block.data(), block.data() + block.size());
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

} // namespace

BENCHMARK(bm_block_hash)->Arg(merkle_block_size);

BENCHMARK_MAIN();
