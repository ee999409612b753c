// Parsing and encoding of a realistic metainfo of about 1 MiB: an info
// dictionary with a 1 MiB "pieces" string and a files list of 3000 entries.
// A second input without the big string measures the cost of structure.
#include <benchmark/benchmark.h>

#include "foundation/bencode.h"

namespace {

// Builds two bencoded inputs in memory and times parsing and encoding of each. The same generator
// makes both: one dominated by a single long string, the other by many small dictionaries. Each is
// a function-local static, built on first use and then shared by the parse and encode benchmarks
// as a const value. The input is fetched before the timed loop starts, so building it is not
// measured.
Cbencode_value make_metainfo(size_t files, size_t pieces_size) {
    Cbencode_value list(Cbencode_value::vt_list);
    for (size_t i = 0; i < files; i++) {
        Cbencode_value path(Cbencode_value::vt_list);
        path.append("folder " + std::to_string(i % 40));
        path.append("episode " + std::to_string(i) + " of the series.mkv");
        Cbencode_value file;
        // The lengths vary in digits and outgrow 32 bits: entry 0 gets 17, entry 2999 gets
        // 2999009014.
        file.set("length", static_cast<int64_t>(1000003 * i + 17));
        file.set("path", std::move(path));
        list.append(std::move(file));
    }
    std::string pieces(pieces_size, '\0');
    // Multiplication binds before the shift, so each byte is bits 13 to 20 of the product: i = 1
    // gives 324027, whose low byte is 187. The content is the same on every run.
    for (size_t i = 0; i < pieces.size(); i++)
        pieces[i] = static_cast<char>(i * 2654435761u >> 13);
    Cbencode_value info;
    info.set("files", std::move(list));
    info.set("name", "A collection of files");
    info.set("piece length", 262144);
    info.set("pieces", std::move(pieces));
    Cbencode_value metainfo;
    metainfo.set("announce", "http://127.0.0.1:6969/announce");
    metainfo.set("comment", "made for the benchmark");
    metainfo.set("creation date", 1700000000);
    metainfo.set("info", std::move(info));
    return metainfo;
}

const Cbencode_value& metainfo() {
    static const Cbencode_value v = make_metainfo(3000, 1 << 20);
    return v;
}

// The "pieces" key stays, with an empty string, so the dictionary has the same shape as in the
// other input.
const Cbencode_value& structure() {
    static const Cbencode_value v = make_metainfo(20000, 0);
    return v;
}

void parse(benchmark::State& state, const Cbencode_value& input) {
    Cbuffer bytes = input.encode();
    for (auto _ : state) {
        // A fresh value each time keeps one parse from reusing the last one's storage; its
        // construction and destruction are timed too.
        Cbencode_value v;
        benchmark::DoNotOptimize(v.parse(bytes.data(), bytes.size()));
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["input_bytes"] = static_cast<double>(bytes.size());
}

void encode(benchmark::State& state, const Cbencode_value& input) {
    size_t size = input.encoded_size();
    for (auto _ : state) {
        Cbuffer out = input.encode();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["input_bytes"] = static_cast<double>(size);
}

void BM_parse_metainfo(benchmark::State& state) {
    parse(state, metainfo());
}
void BM_encode_metainfo(benchmark::State& state) {
    encode(state, metainfo());
}
void BM_parse_files_only(benchmark::State& state) {
    parse(state, structure());
}
void BM_encode_files_only(benchmark::State& state) {
    encode(state, structure());
}

} // namespace

BENCHMARK(BM_parse_metainfo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_encode_metainfo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_parse_files_only)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_encode_files_only)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
