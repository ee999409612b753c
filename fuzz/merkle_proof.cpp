// A peer sends a block number, a block hash and a proof; the tree must accept
// or refuse them without reading or writing outside its nodes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/merkle_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const int leaves = 1 + (data[0] | (data[1] << 8)) % 4096;
    Cmerkle_tree tree;
    tree.resize(leaves);
    tree.set_root(std::string_view("0123456789abcdefghij", 20));
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    // Records: 2 bytes of leaf number, 1 byte of proof length (in hashes),
    // a 20-byte hash and the proof.
    while (rest.size() >= 23) {
        const int leaf = static_cast<uint8_t>(rest[0]) | (static_cast<uint8_t>(rest[1]) << 8);
        const size_t proof_size = static_cast<uint8_t>(rest[2]) % 16 * 20;
        const std::string_view hash = rest.substr(3, 20);
        rest.remove_prefix(23);
        const std::string_view proof = rest.substr(0, proof_size);
        rest.remove_prefix(proof.size());
        tree.check_and_store(leaf - 8, hash, proof);
        (void)tree.get_proof(leaf, leaf % 40);
        tree.set_leaf(leaf, hash);
    }
    return 0;
}
