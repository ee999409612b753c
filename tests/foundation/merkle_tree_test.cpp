/*
 * Holds Cmerkle_tree and its hash functions against a plainer second implementation, the ref_
 * functions, which fold lists of strings level by level. Trees are filled in two ways: a local one
 * from its leaves through set_leaf, which works out the parents, and a remote one that begins with
 * the root and gains nodes through check_and_store, using proofs from the local tree's get_proof.
 * A failed check must leave the nodes as they were, and a proof hash that the walk did not confirm
 * must not be stored.
 */
#include "foundation/merkle_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/sha1.h"

namespace {

// What get and root return for a node that is absent or out of range.
const std::string zero_hash(20, '\0');

// Reference rules, written from the hash definitions alone.
std::string ref_internal(const std::string& left, const std::string& right) {
    // The prefix is 1 here and 0 in ref_segment. Without it, a segment made of two hashes would
    // have the same hash as their parent node.
    return compute_sha1("\x01" + left + right);
}

std::string ref_segment(std::string_view bytes) {
    // The zero byte is built by count, because the literal "\0" would convert to an empty string.
    return compute_sha1(std::string(1, '\0') + std::string(bytes));
}

// A tree that pairs each level left to right and carries a last unpaired node
// up unchanged.
std::string ref_fold(std::vector<std::string> level) {
    if (level.empty())
        return {};
    // Five hashes become three, then two, then one: the fifth is carried up twice unchanged and
    // ends as the right side of the root.
    while (level.size() > 1) {
        std::vector<std::string> next;
        for (size_t i = 0; i < level.size(); i += 2)
            next.push_back(i + 1 < level.size() ? ref_internal(level[i], level[i + 1]) : level[i]);
        level = std::move(next);
    }
    return level[0];
}

std::vector<std::string> ref_segments(std::string_view data) {
    std::vector<std::string> hashes;
    // substr clips the last piece, so 3000 bytes give segments of 1024, 1024 and 952. Empty data
    // gives no segments, and ref_fold turns that into an empty string.
    for (size_t at = 0; at < data.size(); at += 1024)
        hashes.push_back(ref_segment(data.substr(at, 1024)));
    return hashes;
}

std::string hash_of(const std::string& block) {
    return block_hash(block.data(), block.data() + block.size());
}

// The generator is taken by reference, so successive calls continue one sequence and give
// different blocks.
std::string random_bytes(std::mt19937& random, size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

TEST(MerkleHash, InternalHashIsSha1OfOneLeftRight) {
    std::string left(20, 'L');
    std::string right(20, 'R');
    EXPECT_EQ(internal_hash(left, right), ref_internal(left, right));
    EXPECT_NE(internal_hash(left, right), internal_hash(right, left));
    // Short sides are padded to 20 bytes.
    EXPECT_EQ(internal_hash("", ""), ref_internal(zero_hash, zero_hash));
}

TEST(MerkleHash, BlockHashOfSegmentEdges) {
    std::mt19937 random(1);
    std::string data = random_bytes(random, 3000);
    std::string_view view(data);

    // An empty range gives an empty string instead of a 20-byte hash, and a pair of null pointers
    // counts as an empty range.
    EXPECT_EQ(block_hash(data.data(), data.data()), "");
    EXPECT_EQ(block_hash(nullptr, nullptr), "");

    std::string h0 = ref_segment(view.substr(0, 1024));
    EXPECT_EQ(block_hash(data.data(), data.data() + 1024), h0);

    std::string one_byte = ref_segment(view.substr(1024, 1));
    EXPECT_EQ(block_hash(data.data(), data.data() + 1025), ref_internal(h0, one_byte));

    std::string h1 = ref_segment(view.substr(1024, 1024));
    // This segment has 952 bytes and no partner, so its hash goes up a level unchanged.
    std::string h2 = ref_segment(view.substr(2048, 3000 - 2048));
    EXPECT_EQ(block_hash(data.data(), data.data() + 3000), ref_internal(ref_internal(h0, h1), h2));
}

TEST(MerkleHash, BlockHashEqualsLevelTreeOverSegments) {
    std::mt19937 random(2);
    std::string data = random_bytes(random, 32768);
    // The sizes lie on and around segment edges: 4097 bytes make five segments, the last of one
    // byte, and 32767 make 32, the last one byte short.
    for (size_t size : {1, 100, 1023, 2048, 4097, 5 * 1024, 6 * 1024, 7 * 1024 + 1, 31 * 1024 + 7,
                        32767, 32768}) {
        SCOPED_TRACE(size);
        std::string_view block(data.data(), size);
        EXPECT_EQ(block_hash(block.data(), block.data() + size), ref_fold(ref_segments(block)));
    }
}

TEST(MerkleTree, NodeCountAndLeafCount) {
    // The count is the sum of all levels, and a node carried up takes a slot on each level: 3
    // leaves give 3 + 2 + 1 = 6, and 5 give 5 + 3 + 2 + 1 = 11. Counts that are negative or above
    // the limit give 0.
    struct {
        int leaves;
        int nodes;
    } cases[] = {{0, 0}, {1, 1},  {2, 3},  {3, 6},
                 {4, 7}, {5, 11}, {-1, 0}, {Cmerkle_tree::max_leaf_count + 1, 0}};
    for (auto c : cases)
        EXPECT_EQ(Cmerkle_tree::node_count(c.leaves), c.nodes) << c.leaves;

    // Sizes are divided by 32768 and rounded up, so a single byte more than one block makes two
    // leaves.
    struct {
        long long size;
        int leaves;
    } sizes[] = {{-5, 0}, {0, 0}, {1, 1}, {32768, 1}, {32769, 2}, {10 * 32768, 10}};
    for (auto s : sizes)
        EXPECT_EQ(Cmerkle_tree::leaf_count_of(s.size), s.leaves) << s.size;
    // The quotient here is 2^47, beyond a 32-bit int. It must still come out above the limit and
    // not wrap to a small count that resize would accept.
    EXPECT_GT(Cmerkle_tree::leaf_count_of(1LL << 62), Cmerkle_tree::max_leaf_count);
}

TEST(MerkleTree, ResizeMakesZeroedAbsentNodes) {
    Cmerkle_tree tree;
    tree.resize(5);
    EXPECT_EQ(tree.leaf_count(), 5);
    ASSERT_EQ(tree.nodes().size(), 11 * Cmerkle_tree::node_size);
    EXPECT_EQ(tree.nodes().view(), std::string(11 * 21, '\0'));
    EXPECT_EQ(tree.root(), zero_hash);

    std::string hash(20, 'r');
    tree.set_root(hash);
    // The root is the last node, index 10 of 11.
    EXPECT_TRUE(tree.has(10));
    EXPECT_EQ(tree.get(10), hash);
    EXPECT_EQ(tree.root(), hash);
    // Clearing zeroes the nodes but keeps their number, whereas a resize beyond the limit leaves a
    // tree with no nodes at all.
    tree.clear();
    EXPECT_FALSE(tree.has(10));
    EXPECT_EQ(tree.nodes().view(), std::string(11 * 21, '\0'));

    tree.resize(Cmerkle_tree::max_leaf_count + 1);
    EXPECT_EQ(tree.leaf_count(), 0);
    EXPECT_TRUE(tree.nodes().empty());
}

TEST(MerkleTree, OutOfRangeIndexesAreHarmless) {
    std::string hash(20, 'h');
    Cmerkle_tree empty;
    EXPECT_EQ(empty.root(), zero_hash);
    empty.set_root(hash);
    empty.set_leaf(0, hash);
    EXPECT_FALSE(empty.verify(0, hash, ""));
    EXPECT_TRUE(empty.nodes().empty());

    Cmerkle_tree tree;
    tree.resize(3);
    tree.set_root(hash);
    std::string before = tree.nodes().string();
    // Three leaves make nodes 0 to 5, so 6 is the first index past the end. At 1 << 30, a byte
    // offset of 21 times the index would overflow a 32-bit int if it were computed before the
    // range check.
    for (int bad : {-1, 6, 1 << 30, -(1 << 30)}) {
        EXPECT_FALSE(tree.has(bad));
        EXPECT_EQ(tree.get(bad), zero_hash);
        tree.set(bad, hash);
    }
    // 3 and 5 are real nodes but not leaves, so the functions that take a leaf must check against
    // the leaf count and not the node count.
    for (int bad : {-1, 3, 5, 1 << 30}) {
        tree.set_leaf(bad, hash);
        EXPECT_EQ(tree.get_proof(bad, 32), "");
        EXPECT_FALSE(tree.verify(bad, hash, std::string(100, 'p')));
        tree.store_proof(bad, hash, std::string(100, 'p'));
        EXPECT_FALSE(tree.check_and_store(bad, hash, std::string(100, 'p')));
    }
    EXPECT_EQ(tree.nodes().string(), before);

    // A hash of the wrong size never verifies.
    Cmerkle_tree one;
    // With one leaf the hash is compared with the root directly. The longer hash begins with the
    // right 20 bytes, so comparing just those would let it pass.
    one.resize(1);
    one.set_root(hash);
    EXPECT_TRUE(one.verify(0, hash, ""));
    EXPECT_FALSE(one.verify(0, hash.substr(0, 19), ""));
    EXPECT_FALSE(one.verify(0, hash + "x", ""));
}

TEST(MerkleTree, CopiesShareUntilWritten) {
    Cmerkle_tree tree;
    tree.resize(4);
    Cmerkle_tree copy = tree;
    EXPECT_TRUE(copy.nodes().shares_with(tree.nodes()));
    copy.set_leaf(2, std::string(20, 'x'));
    EXPECT_FALSE(copy.nodes().shares_with(tree.nodes()));
    EXPECT_TRUE(copy.has(2));
    EXPECT_FALSE(tree.has(2));
    Cmerkle_tree cleared = copy;
    // cleared still shares its nodes with copy at this point, so clear has to detach before it
    // zeroes them.
    cleared.clear();
    EXPECT_FALSE(cleared.has(2));
    EXPECT_TRUE(copy.has(2));
}

TEST(MerkleTree, OneLeafTreeIsItsRoot) {
    std::string leaf = hash_of("block");
    Cmerkle_tree local;
    local.resize(1);
    local.set_leaf(0, leaf);
    EXPECT_EQ(local.root(), leaf);
    EXPECT_EQ(local.get_proof(0, 32), "");

    Cmerkle_tree remote;
    remote.resize(1);
    EXPECT_FALSE(remote.verify(0, leaf, "")); // the root is absent
    remote.set_root(leaf);
    EXPECT_TRUE(remote.verify(0, leaf, ""));
    EXPECT_FALSE(remote.verify(0, hash_of("other"), ""));
    // A one-leaf tree needs no proof, and the 40 surplus bytes do not make the check fail.
    EXPECT_TRUE(remote.check_and_store(0, leaf, std::string(40, 'x')));
}

TEST(MerkleTree, ThreeLeaves) {
    std::string l0 = hash_of("zero"), l1 = hash_of("one"), l2 = hash_of("two");
    Cmerkle_tree local;
    // Nodes are numbered level by level from the leaves: 0 to 2 are leaves, 3 is the parent of 0
    // and 1, 4 carries leaf 2 up, and 5 is the root.
    local.resize(3);
    ASSERT_EQ(local.nodes().size(), 6 * 21u);
    local.set_leaf(2, l2);
    EXPECT_TRUE(local.has(4)); // carried up: no sibling
    EXPECT_EQ(local.get(4), l2);
    EXPECT_FALSE(local.has(5));
    // A parent is computed once both children are known, so node 3 stays absent until leaf 1
    // arrives.
    local.set_leaf(0, l0);
    EXPECT_FALSE(local.has(3));
    local.set_leaf(1, l1);
    EXPECT_EQ(local.get(3), ref_internal(l0, l1));
    EXPECT_EQ(local.root(), ref_internal(ref_internal(l0, l1), l2));

    // Leaf 2 has no sibling on its own level, so its proof skips that level and holds node 3
    // alone.
    std::string proof = local.get_proof(2, 32);
    EXPECT_EQ(proof, local.get(3));
    EXPECT_EQ(local.get_proof(0, 32), l1 + l2);
    // The second argument caps the number of hashes, not bytes: 1 gives the sibling leaf without
    // the hash above it.
    EXPECT_EQ(local.get_proof(0, 1), l1);
    EXPECT_EQ(local.get_proof(0, 0), "");

    Cmerkle_tree remote;
    remote.resize(3);
    remote.set_root(local.root());
    EXPECT_FALSE(remote.verify(2, l2, "")); // proof runs out
    // Success stores the leaf itself and the sibling hash that the proof supplied for node 3.
    EXPECT_TRUE(remote.check_and_store(2, l2, proof));
    EXPECT_TRUE(remote.has(2));
    EXPECT_TRUE(remote.has(3));
    EXPECT_FALSE(remote.has(4)); // hashes computed on the way are not stored
}

TEST(MerkleTree, LocalHashingStopsAtKnownParent) {
    std::string root(20, 'R');
    Cmerkle_tree tree;
    tree.resize(2);
    tree.set_root(root);
    // The two leaves do not hash to this root, yet the known value stays: set_leaf fills absent
    // parents and does not overwrite present ones.
    tree.set_leaf(0, hash_of("a"));
    tree.set_leaf(1, hash_of("b"));
    EXPECT_EQ(tree.root(), root);
}

// Hashes beyond the first known node are not checked by the walk, so they are
// not stored either: a peer cannot plant a hash that later proofs would be
// checked against.
TEST(MerkleTree, UncheckedProofBytesAreNotStored) {
    std::mt19937 random(3);
    std::vector<std::string> leaves;
    Cmerkle_tree local;
    local.resize(4);
    for (int i = 0; i < 4; ++i) {
        leaves.push_back(hash_of(random_bytes(random, 500)));
        local.set_leaf(i, leaves.back());
    }
    Cmerkle_tree remote;
    remote.resize(4);
    remote.set_root(local.root());
    // The proof for leaf 0 is leaf 1 followed by node 5. The walk uses both to reach the root, so
    // both are confirmed and kept.
    ASSERT_TRUE(remote.check_and_store(0, leaves[0], local.get_proof(0, 32)));
    EXPECT_TRUE(remote.has(1));
    EXPECT_TRUE(remote.has(5));

    std::string planted(20, 'P');
    // Leaf 3 with its sibling 2 gives node 5, which is already known, so the comparison happens
    // there and the planted hash, standing where node 4 belongs, is not used.
    std::string proof = local.get(2) + planted; // the walk ends at node 5
    EXPECT_TRUE(remote.check_and_store(3, leaves[3], proof));
    EXPECT_TRUE(remote.has(2));
    EXPECT_FALSE(remote.has(4));
    EXPECT_EQ(remote.get(4), zero_hash);
}

// Builds trees over 1..40 random blocks from local data, then checks every
// block, with its proof, against a tree that starts with the root alone.
TEST(MerkleTree, RoundTripThroughProofs) {
    std::mt19937 random(4);
    for (int n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        // For multiples of three the last block is full; otherwise it has 1 to 32768 bytes, so
        // short last leaves are covered as well.
        size_t last_size = n % 3 == 0 ? 32768 : 1 + random() % 32768;
        std::vector<std::string> blocks;
        std::vector<std::string> leaves;
        std::string file;
        for (int i = 0; i < n; ++i) {
            blocks.push_back(random_bytes(random, i + 1 < n ? 32768 : last_size));
            leaves.push_back(hash_of(blocks.back()));
            file += blocks.back();
        }
        std::vector<int> order(n);
        for (int i = 0; i < n; ++i)
            order[i] = i;

        Cmerkle_tree local;
        local.resize(Cmerkle_tree::leaf_count_of(static_cast<long long>(file.size())));
        ASSERT_EQ(local.leaf_count(), n);
        // Leaves arrive in random order, so a parent may be completed by either child; in the end
        // all nodes must be present regardless.
        std::shuffle(order.begin(), order.end(), random);
        for (int i : order)
            local.set_leaf(i, leaves[i]);
        int total = Cmerkle_tree::node_count(n);
        for (int node = 0; node < total; ++node)
            ASSERT_TRUE(local.has(node)) << node;
        std::string root = local.root();
        // This root equals the one over segments because a full block holds 32 of them, a power of
        // two: its subtree is complete before blocks are paired with each other.
        EXPECT_EQ(root, ref_fold(leaves));
        // The root over 32 KiB blocks is the root over all 1 KiB segments.
        EXPECT_EQ(root, ref_fold(ref_segments(file)));

        // 32 hashes are more than enough here: 40 leaves shrink to 20, 10, 5, 3, 2 and 1, so a
        // proof has at most six.
        std::vector<std::string> proofs;
        for (int i = 0; i < n; ++i)
            proofs.push_back(local.get_proof(i, 32));

        Cmerkle_tree remote;
        remote.resize(n);
        remote.set_root(root);
        // With the root alone every proof byte is needed: any flipped byte fails.
        for (int i = 0; i < n; ++i) {
            // A step of 7 lands at least twice in each 20-byte hash of the proof, so no sibling
            // hash goes untested.
            for (size_t at = 0; at < proofs[i].size(); at += 7) {
                std::string bad = proofs[i];
                bad[at] ^= 0x20;
                ASSERT_FALSE(remote.verify(i, leaves[i], bad)) << i << " " << at;
            }
            // Without its last hash the walk stops short of the root. A one-leaf tree has an empty
            // proof and nothing to drop.
            if (!proofs[i].empty()) {
                EXPECT_FALSE(
                    remote.verify(i, leaves[i], proofs[i].substr(0, proofs[i].size() - 20)));
            }
        }

        std::shuffle(order.begin(), order.end(), random);
        for (int i : order) {
            // Taken before the bad calls, so that one comparison shows that none of them changed a
            // node.
            std::string before = remote.nodes().string();
            std::string bad_block = blocks[i];
            bad_block[random() % bad_block.size()] ^= 1;
            EXPECT_FALSE(remote.check_and_store(i, hash_of(bad_block), proofs[i])) << i;
            // i ^ 1 is the sibling's index, as with 4 and 5. A last leaf without a sibling is left
            // out, and so is a leaf already learned from its sibling's proof: it can be compared
            // directly, so a damaged proof would not matter.
            if ((i ^ 1) < n && !remote.has(i)) {
                // The first hash is the sibling leaf's, which the walk consumes.
                std::string bad = proofs[i];
                bad[random() % 20] ^= 0x80;
                EXPECT_FALSE(remote.check_and_store(i, leaves[i], bad)) << i;
            }
            ASSERT_EQ(remote.nodes().string(), before);

            // The extra 20 to 49 bytes hold at least one whole hash beyond what the walk needs,
            // and must be ignored.
            std::string longer = proofs[i] + random_bytes(random, 20 + random() % 30);
            ASSERT_TRUE(remote.check_and_store(i, leaves[i], longer)) << i;
            EXPECT_TRUE(remote.has(i));
        }
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(remote.verify(i, leaves[i], proofs[i]));
        EXPECT_EQ(remote.root(), root);
    }
}

} // namespace
