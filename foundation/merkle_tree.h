#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/buffer.h"

constexpr int merkle_block_size = 32768;
constexpr int merkle_segment_size = 1024;

// SHA-1 over 0x01, left, right.
std::string internal_hash(std::string_view left, std::string_view right);
// Hash of a block of up to 32768 bytes folded over 1 KiB segments; empty for
// an empty range.
std::string block_hash(const void* begin, const void* end);

// A file's Merkle hash tree over 32 KiB blocks. Levels are stored leaves
// first; each node is one presence byte and a 20-byte hash; the root is the
// last node. Copies share the node buffer (copy-before-write).
class Cmerkle_tree {
public:
    static constexpr size_t node_size = 21;

    static int node_count(int leaf_count);
    static int leaf_count_of(long long file_size) { return static_cast<int>((file_size + 32767) >> 15); }

    int leaf_count() const { return leaf_count_; }
    void resize(int leaf_count);
    void clear();

    std::string root() const;
    void set_root(std::string_view hash);
    bool has(int node) const;
    std::string get(int node) const;
    void set(int node, std::string_view hash);

    void set_leaf(int leaf, std::string_view hash);
    std::string get_proof(int leaf, int levels) const;
    bool verify(int leaf, std::string_view hash, std::string_view proof) const;
    void store_proof(int leaf, std::string_view hash, std::string_view proof);
    bool check_and_store(int leaf, std::string_view hash, std::string_view proof);

    const Cbuffer& nodes() const { return nodes_; }

private:
    int leaf_count_ = 0;
    Cbuffer nodes_;
};
