// Csha1 against OpenSSL's own one-shot EVP_Digest over the same buffers: the
// wrapper should cost nothing measurable (goal: at least 0.97 of raw speed).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <random>
#include <string>

#include "foundation/sha1.h"

namespace {

// 1 MiB of random bytes, the largest size measured.
const std::string& input() {
    static const std::string bytes = [] {
        std::mt19937 random(7);
        std::string b(1 << 20, '\0');
        for (char& c : b)
            c = static_cast<char>(random());
        return b;
    }();
    return bytes;
}

void bm_csha1(benchmark::State& state) {
    size_t size = static_cast<size_t>(state.range(0));
    const char* data = input().data();
    for (auto _ : state) {
        std::string digest = Csha1(data, size).digest();
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void bm_evp_digest(benchmark::State& state) {
    size_t size = static_cast<size_t>(state.range(0));
    const char* data = input().data();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(data, size, digest, &length, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

} // namespace

BENCHMARK(bm_csha1)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(bm_evp_digest)->Arg(16 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
