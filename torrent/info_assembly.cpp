#include "torrent/info_assembly.h"

#include "foundation/sha1.h"

Cinfo_assembly::result Cinfo_assembly::add(int64_t offset, std::string_view bytes, bool last,
                                           std::string_view info_hash) {
    int64_t size = static_cast<int64_t>(bytes.size());
    if (offset < 0 || offset > max_size || size > max_size - offset)
        return result::partial;
    if (last && end_ < 0)
        end_ = offset + size;
    if (offset > held())
        later_.emplace(offset, std::string(bytes));
    else if (offset + size > held())
        data_.append(bytes.substr(static_cast<size_t>(held() - offset)));
    else
        return result::partial;
    for (auto it = later_.begin(); it != later_.end() && it->first <= held();) {
        int64_t end = it->first + static_cast<int64_t>(it->second.size());
        if (end > held())
            data_.append(it->second, static_cast<size_t>(held() - it->first));
        it = later_.erase(it);
    }
    // A dictionary ends in 'e': only then, or at the known end, is the
    // whole worth hashing.
    bool at_end = end_ >= 0 && held() >= end_;
    if (data_.empty() || (!at_end && data_.back() != 'e'))
        return result::partial;
    if (compute_sha1(data_) == info_hash)
        return result::complete;
    if (!at_end)
        return result::partial;
    clear();
    return result::bad;
}

void Cinfo_assembly::clear() {
    data_.clear();
    later_.clear();
    end_ = -1;
}
