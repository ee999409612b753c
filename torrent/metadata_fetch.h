#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/net_address.h"

// The info dictionary of a torrent known by its info hash alone, asked for
// in 16 KiB blocks from every peer that offers it. Each block is handed to
// one asker at a time; a block its asker gave back (a reject) or left
// unanswered too long goes to the next asker. The whole is checked against
// the info hash once every block is in.
class Cmetadata_fetch {
public:
    static constexpr int64_t max_size = 64 << 20;
    static constexpr int block_size = 16384;
    // Seconds a block stays with a silent asker.
    static constexpr int request_timeout = 10;

    enum class size_verdict { taken, too_large, disagrees };
    // A peer says the dictionary is `size` bytes. The first size offered
    // holds until the fetch is cleared.
    size_verdict offer_size(int64_t size);
    // -1 until a size is taken.
    int64_t size() const { return size_; }
    int block_count() const { return static_cast<int>(blocks_.size()); }
    // The length of block `index`.
    int block_length(int index) const;

    // The next block for `asker` to ask for (free, given back, or left
    // silent too long by another asker); -1 when none.
    int next_block(const void* asker, int64_t now);
    // `asker` will not answer for `index` (or for any block).
    void give_back(const void* asker, int index);
    void give_back_all(const void* asker);

    enum class result { partial, complete, bad, ignored };
    // A block that `asker`, at `from`, was given. complete: bytes() holds the
    // dictionary that hashes to `info_hash`; bad: the whole does not, and is
    // dropped (worst_sender() names who sent most of it); ignored: not a
    // block this asker holds, or of the wrong length.
    result add(const void* asker, const Cnet_address& from, int index, std::string_view bytes,
               std::string_view info_hash);
    const std::string& bytes() const { return data_; }
    // After `bad`: the address that sent the most blocks.
    const Cnet_address& worst_sender() const { return worst_sender_; }
    // Forgets the size, the blocks and who holds them.
    void clear();

private:
    struct Cblock {
        const void* asker = nullptr;
        int64_t asked = 0;
        Cnet_address sender;
        bool held = false;
    };
    int64_t size_ = -1;
    std::string data_;
    std::vector<Cblock> blocks_;
    int held_ = 0;
    Cnet_address worst_sender_;
};
