#include "torrent/metadata_fetch.h"

#include <cstring>
#include <map>

#include "foundation/sha1.h"

Cmetadata_fetch::size_verdict Cmetadata_fetch::offer_size(int64_t size) {
    if (size <= 0 || size > max_size)
        return size_verdict::too_large;
    if (size_ >= 0)
        return size == size_ ? size_verdict::taken : size_verdict::disagrees;
    size_ = size;
    data_.assign(static_cast<size_t>(size), '\0');
    blocks_.assign(static_cast<size_t>((size + block_size - 1) / block_size), Cblock());
    held_ = 0;
    return size_verdict::taken;
}

int Cmetadata_fetch::block_length(int index) const {
    int64_t start = int64_t(index) * block_size;
    return static_cast<int>(std::min<int64_t>(block_size, size_ - start));
}

int Cmetadata_fetch::next_block(const void* asker, int64_t now) {
    for (size_t i = 0; i < blocks_.size(); i++) {
        Cblock& b = blocks_[i];
        if (b.held || b.asker == asker)
            continue;
        if (b.asker && now - b.asked <= request_timeout)
            continue;
        b.asker = asker;
        b.asked = now;
        return static_cast<int>(i);
    }
    return -1;
}

void Cmetadata_fetch::give_back(const void* asker, int index) {
    if (index >= 0 && size_t(index) < blocks_.size() && blocks_[index].asker == asker)
        blocks_[index].asker = nullptr;
}

void Cmetadata_fetch::give_back_all(const void* asker) {
    for (Cblock& b : blocks_)
        if (b.asker == asker)
            b.asker = nullptr;
}

Cmetadata_fetch::result Cmetadata_fetch::add(const void* asker, const Cnet_address& from, int index,
                                             std::string_view bytes, std::string_view info_hash) {
    if (index < 0 || size_t(index) >= blocks_.size())
        return result::ignored;
    Cblock& b = blocks_[index];
    if (b.held || b.asker != asker || bytes.size() != size_t(block_length(index)))
        return result::ignored;
    std::memcpy(data_.data() + int64_t(index) * block_size, bytes.data(), bytes.size());
    b.held = true;
    b.asker = nullptr;
    b.sender = from.with_port(0);
    if (++held_ < block_count())
        return result::partial;
    if (compute_sha1(data_) == info_hash)
        return result::complete;
    std::map<Cnet_address, int> sent;
    for (const Cblock& each : blocks_)
        sent[each.sender]++;
    int most = 0;
    for (const auto& [sender, count] : sent)
        if (count > most) {
            most = count;
            worst_sender_ = sender;
        }
    clear();
    return result::bad;
}

void Cmetadata_fetch::clear() {
    size_ = -1;
    data_.clear();
    data_.shrink_to_fit();
    blocks_.clear();
    held_ = 0;
}
