#include "foundation/merkle_tree.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "foundation/sha1.h"

namespace {

constexpr size_t hash_size = Cmerkle_tree::hash_size;

// One hasher per thread, reset for every small message, so that hashing a
// block's 32 segments allocates nothing.
Csha1& local_hasher() {
    thread_local Csha1 hasher;
    return hasher;
}

void internal_hash_to(const unsigned char* left, const unsigned char* right, unsigned char* out) {
    unsigned char message[1 + 2 * hash_size];
    message[0] = 0x01;
    std::memcpy(message + 1, left, hash_size);
    std::memcpy(message + 1 + hash_size, right, hash_size);
    Csha1& hasher = local_hasher();
    hasher.reset();
    hasher.write(message, sizeof message);
    hasher.digest(out);
}

// A hash as a 20-byte field: cut or padded with zero bytes.
void copy_hash(std::string_view hash, unsigned char* out) {
    size_t size = hash.size() < hash_size ? hash.size() : hash_size;
    std::memcpy(out, hash.data(), size);
    std::memset(out + size, 0, hash_size - size);
}

std::string hash_string(const unsigned char* hash) {
    return std::string(reinterpret_cast<const char*>(hash), hash_size);
}

const unsigned char zero_hash[hash_size] = {};

// One level of the tree while walking from the leaves to the root: its nodes
// are [start, end).
struct Clevel {
    int start;
    int end;

    int size() const { return end - start; }
    int next_size() const { return (size() + 1) / 2; }
    void go_up() {
        int next_end = end + next_size();
        start = end;
        end = next_end;
    }
};

} // namespace

std::string internal_hash(std::string_view left, std::string_view right) {
    unsigned char l[hash_size];
    unsigned char r[hash_size];
    unsigned char out[hash_size];
    copy_hash(left, l);
    copy_hash(right, r);
    internal_hash_to(l, r, out);
    return hash_string(out);
}

// Folds the segment hashes with a binary counter: pending[h] holds a subtree of
// 2^h segments while bit h of `present` is set. A range of n bytes needs fewer
// than 64 heights for any n that fits a size_t.
std::string block_hash(const void* begin, const void* end) {
    auto* first = static_cast<const unsigned char*>(begin);
    auto* last = static_cast<const unsigned char*>(end);
    if (!first || !last || last <= first)
        return {};
    unsigned char pending[64][hash_size];
    uint64_t present = 0;
    unsigned char hash[hash_size];
    const unsigned char zero = 0x00;
    Csha1& hasher = local_hasher();
    for (const unsigned char* segment = first; segment < last;) {
        size_t size = static_cast<size_t>(last - segment);
        if (size > static_cast<size_t>(merkle_segment_size))
            size = merkle_segment_size;
        hasher.reset();
        hasher.write(&zero, 1);
        hasher.write(segment, size);
        hasher.digest(hash);
        segment += size;

        int height = 0;
        while (present & (uint64_t{1} << height)) {
            internal_hash_to(pending[height], hash, hash);
            present &= ~(uint64_t{1} << height);
            ++height;
        }
        std::memcpy(pending[height], hash, hash_size);
        present |= uint64_t{1} << height;
    }
    // Join what is left from the lowest height up: the lower subtree is the
    // right child, the next one up the left child.
    while (std::popcount(present) > 1) {
        int right = std::countr_zero(present);
        present &= ~(uint64_t{1} << right);
        int left = std::countr_zero(present);
        present &= ~(uint64_t{1} << left);
        internal_hash_to(pending[left], pending[right], hash);
        std::memcpy(pending[0], hash, hash_size);
        present |= 1;
    }
    return hash_string(pending[std::countr_zero(present)]);
}

int Cmerkle_tree::node_count(int leaf_count) {
    if (leaf_count <= 0 || leaf_count > max_leaf_count)
        return 0;
    int count = leaf_count;
    for (int level = leaf_count; level > 1;) {
        level = (level + 1) / 2;
        count += level;
    }
    return count;
}

void Cmerkle_tree::resize(int leaf_count) {
    int count = node_count(leaf_count);
    leaf_count_ = count ? leaf_count : 0;
    if (!count) {
        nodes_.clear();
        return;
    }
    size_t size = static_cast<size_t>(count) * node_size;
    std::memset(nodes_.write_start(size), 0, size);
}

void Cmerkle_tree::clear() {
    if (!nodes_.empty())
        std::memset(writable_nodes(), 0, nodes_.size());
}

std::string Cmerkle_tree::root() const {
    return get(total_nodes() - 1);
}

void Cmerkle_tree::set_root(std::string_view hash) {
    set(total_nodes() - 1, hash);
}

bool Cmerkle_tree::has(int node) const {
    return node >= 0 && node < total_nodes() && node_at(node)[0];
}

std::string Cmerkle_tree::get(int node) const {
    if (node < 0 || node >= total_nodes())
        return hash_string(zero_hash);
    return hash_string(node_at(node) + 1);
}

void Cmerkle_tree::set(int node, std::string_view hash) {
    if (node < 0 || node >= total_nodes())
        return;
    unsigned char* record = writable_nodes() + node * node_size;
    record[0] = 1;
    copy_hash(hash, record + 1);
}

// Sets a leaf computed from local data and fills in every parent that both
// its children now allow, stopping at the first parent already known.
void Cmerkle_tree::set_leaf(int leaf, std::string_view hash) {
    if (leaf < 0 || leaf >= leaf_count_)
        return;
    set(leaf, hash);
    if (leaf_count_ < 2)
        return;
    unsigned char* nodes = writable_nodes();
    auto present = [nodes](int node) { return nodes[node * node_size] != 0; };
    int p = leaf;
    for (Clevel level{0, leaf_count_}; level.size() >= 2; level.go_up()) {
        int sibling = p ^ 1;
        if (sibling < level.size() && !present(level.start + sibling))
            return;
        int parent = level.end + p / 2;
        if (present(parent))
            return;
        unsigned char* record = nodes + parent * node_size;
        int right = level.start + (p | 1);
        if (right < level.end)
            internal_hash_to(nodes + (right - 1) * node_size + 1, nodes + right * node_size + 1,
                             record + 1);
        else
            std::memcpy(record + 1, nodes + (right - 1) * node_size + 1, hash_size);
        record[0] = 1;
        p /= 2;
    }
}

// The sibling hashes from the leaf level upwards, at most `levels` levels and
// never the root.
std::string Cmerkle_tree::get_proof(int leaf, int levels) const {
    std::string proof;
    if (leaf_count_ < 2 || leaf < 0 || leaf >= leaf_count_)
        return proof;
    int p = leaf;
    for (Clevel level{0, leaf_count_}; levels > 0; level.go_up(), --levels) {
        int sibling = p ^ 1;
        if (sibling < level.size())
            proof.append(reinterpret_cast<const char*>(node_at(level.start + sibling) + 1),
                         hash_size);
        p /= 2;
        if (level.next_size() == 1)
            break;
    }
    return proof;
}

bool Cmerkle_tree::verify_walk(int leaf, std::string_view hash, std::string_view proof,
                               size_t& used) const {
    used = 0;
    if (leaf < 0 || leaf >= leaf_count_ || hash.size() != hash_size)
        return false;
    unsigned char t[hash_size];
    std::memcpy(t, hash.data(), hash_size);
    auto* bytes = reinterpret_cast<const unsigned char*>(proof.data());
    int p = leaf;
    Clevel level{0, leaf_count_};
    while (!has(level.start + p)) {
        if (level.size() <= 1 || proof.size() - used < hash_size)
            return false;
        if ((p ^ 1) < level.size()) {
            const unsigned char* s = bytes + used;
            used += hash_size;
            if (p & 1)
                internal_hash_to(s, t, t);
            else
                internal_hash_to(t, s, t);
        }
        p /= 2;
        level.go_up();
    }
    return std::memcmp(t, node_at(level.start + p) + 1, hash_size) == 0;
}

bool Cmerkle_tree::verify(int leaf, std::string_view hash, std::string_view proof) const {
    size_t used = 0;
    return verify_walk(leaf, hash, proof, used);
}

// Stores the leaf and the sibling hashes of the proof, up to the first sibling
// already known; hashes computed on the path are not stored.
void Cmerkle_tree::store_proof(int leaf, std::string_view hash, std::string_view proof) {
    if (leaf < 0 || leaf >= leaf_count_)
        return;
    set(leaf, hash);
    if (leaf_count_ < 2)
        return;
    size_t offset = 0;
    int p = leaf;
    for (Clevel level{0, leaf_count_}; proof.size() - offset >= hash_size; level.go_up()) {
        int sibling = p ^ 1;
        if (sibling < level.size()) {
            if (has(level.start + sibling))
                return;
            set(level.start + sibling, proof.substr(offset, hash_size));
            offset += hash_size;
        }
        if (level.next_size() == 1)
            return;
        p /= 2;
    }
}

// Only the proof bytes that the check consumed are stored. Bytes beyond the
// first known node met on the way up were not checked against anything; a
// peer could otherwise plant arbitrary hashes as known nodes, which later
// proofs would be checked against.
bool Cmerkle_tree::check_and_store(int leaf, std::string_view hash, std::string_view proof) {
    size_t used = 0;
    if (!verify_walk(leaf, hash, proof, used))
        return false;
    store_proof(leaf, hash, proof.substr(0, used));
    return true;
}
