/*
 * Turns the engine's binary snapshot of a torrent's files into rows by index, and converts stored
 * names to disk paths and engine priorities to and from the four choices shown.
 */
#include "front_end/file_rows.h"

#include <utility>
#include <vector>

#include "foundation/stream.h"
#include "front_end/torrent_record.h"
#include "torrent/torrent.h"

// file_priority_of relies on this order: it tests for skip first and then takes everything below
// normal as low.
static_assert(low_file_priority > skip_priority && low_file_priority < normal_file_priority);

bool Cfile_rows::read(const Cbuffer& record) {
    if (record.empty())
        return false;
    Cstream_reader r(record.data(), record.size());
    std::string storage;
    if (!read_record_head(r, &storage) || !skip_record_alerts(r))
        return false;
    // Rows are gathered here and moved into the members only after the whole record was read, so a
    // cut-off one can't leave half an update.
    std::vector<Cfile_row> files;
    uint64_t count = r.read_int(4);
    // The short_read test ends the loop when count promises more rows than the record holds.
    for (uint64_t i = 0; i < count && !r.short_read(); i++) {
        Cfile_row f;
        f.left = static_cast<int64_t>(r.read_int(8));
        f.name = r.read_string();
        // The cast restores the sign: 0xFFFFFFFF becomes -1.
        f.priority = static_cast<int32_t>(r.read_int(4));
        f.size = static_cast<int64_t>(r.read_int(8));
        f.hash = r.read_string();
        files.push_back(std::move(f));
    }
    if (r.short_read())
        return false;
    storage_name_ = std::move(storage);
    for (size_t i = 0; i < files.size(); i++)
        rows_[static_cast<int>(i)] = std::move(files[i]);
    return true;
}

const Cfile_row* Cfile_rows::find(int index) const {
    auto i = rows_.find(index);
    return i == rows_.end() ? nullptr : &i->second;
}

std::string file_shell_path(const std::string& storage_name, const std::string& name) {
    return storage_name + name;
}

std::string file_explore_path(const std::string& storage_name, const std::string& name) {
    std::string path = file_shell_path(storage_name, name);
    size_t slash = path.rfind('/');
    // "/data" with "/a/b.txt" gives "/data/a"; a path of "/b.txt" has its last slash at 0 and
    // gives "/".
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

file_priority file_priority_of(int engine_priority) {
    if (engine_priority == skip_priority)
        return file_priority::skip;
    if (engine_priority < normal_file_priority)
        return file_priority::low;
    return engine_priority == normal_file_priority ? file_priority::normal : file_priority::high;
}

int engine_priority_of(file_priority priority) {
    switch (priority) {
    case file_priority::skip:
        return skip_priority;
    case file_priority::low:
        return low_file_priority;
    case file_priority::normal:
        break;
    case file_priority::high:
        return high_file_priority;
    }
    return normal_file_priority;
}
