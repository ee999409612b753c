#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/buffer.h"

constexpr int merkle_block_size = 32768;
constexpr int merkle_segment_size = 1024;

// SHA-1 over 0x01, left, right. Each side is taken as a 20-byte field: longer
// input is cut, shorter input is padded with zero bytes.
std::string internal_hash(std::string_view left, std::string_view right);
// Hash of a block of up to 32768 bytes folded over 1 KiB segments; empty for
// an empty range.
std::string block_hash(const void* begin, const void* end);

// A file's Merkle hash tree over 32 KiB blocks. Levels are stored leaves
// first; each node is one presence byte and a 20-byte hash; the root is the
// last node. Copies share the node buffer (copy-before-write).
//
// Leaf positions and node indexes usually come from peers: out-of-range ones
// make get() return 20 zero bytes, has() and verify() false, and set(),
// set_leaf() and store_proof() do nothing.
class Cmerkle_tree {
public:
    static constexpr size_t node_size = 21;
    static constexpr size_t hash_size = 20;
    // Above this (32 TiB files) the node indexes would not fit an int; resize()
    // then makes an empty tree.
    static constexpr int max_leaf_count = 1 << 30;

    // 0 for no leaves and for more than max_leaf_count.
    static int node_count(int leaf_count);
    static int leaf_count_of(long long file_size) {
        if (file_size <= 0)
            return 0;
        long long leaves = (file_size >> 15) + ((file_size & 32767) != 0);
        return leaves > max_leaf_count ? max_leaf_count + 1 : static_cast<int>(leaves);
    }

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
    // Stores only the part of the proof that the check used (see the .cpp).
    bool check_and_store(int leaf, std::string_view hash, std::string_view proof);

    const Cbuffer& nodes() const { return nodes_; }

private:
    int total_nodes() const { return static_cast<int>(nodes_.size() / node_size); }
    const unsigned char* node_at(int node) const { return nodes_.data() + node * node_size; }
    // The private node bytes, made private by copy-before-write.
    unsigned char* writable_nodes() { return nodes_.write_start(nodes_.size()); }
    // verify(), also telling how many proof bytes the walk consumed.
    bool verify_walk(int leaf, std::string_view hash, std::string_view proof, size_t& used) const;

    int leaf_count_ = 0;
    Cbuffer nodes_;
};
