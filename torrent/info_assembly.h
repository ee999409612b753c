#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// The info dictionary of a torrent known only by its info hash, put
// together from blocks that peers send (in any order, from several peers).
// Nothing is taken until the whole, from its first byte to its end, hashes
// to the info hash; a block over bytes already held changes nothing.
class Cinfo_assembly {
public:
    // Larger dictionaries are refused (a .torrent file is read up to this).
    static constexpr int64_t max_size = 16 << 20;

    enum class result { partial, complete, bad };

    // Stores `bytes` at `offset`; `last` marks the block that ends the
    // dictionary. complete: bytes() holds the dictionary; bad: the blocks
    // reach the end without matching the hash, and are dropped.
    result add(int64_t offset, std::string_view bytes, bool last, std::string_view info_hash);
    // Bytes held from the start without a gap: where to ask next.
    int64_t held() const { return static_cast<int64_t>(data_.size()); }
    const std::string& bytes() const { return data_; }
    void clear();

private:
    std::string data_;
    std::map<int64_t, std::string> later_; // blocks after a gap
    int64_t end_ = -1;
};
