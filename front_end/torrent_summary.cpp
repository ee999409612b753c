/*
 * Reduces decoded metainfo to the few fields needed to judge a torrent and place its data. read()
 * fills the summary in a fixed order, with name and piece length last, and check() then refuses a
 * summary that lacks either. Path components are tested during reading, the torrent's own name
 * only in check(), so both calls are needed before the fields are used.
 */
#include "front_end/torrent_summary.h"

#include <string_view>

bool has_forbidden_name_character(const std::string& text) {
    return text.find_first_of(std::string_view("\"*/:<>?\\|")) != std::string::npos;
}

bool invalid_path_component(const std::string& component) {
    return component.empty() || component[0] == '.' || has_forbidden_name_character(component);
}

// Resetting first keeps a second read from appending to old lists, and leaves the name empty on an
// early return.
void Ctorrent_summary::read(const Cbencode_value& metainfo) {
    *this = Ctorrent_summary();
    announce = metainfo.find("announce").string();
    for (const Cbencode_value& tier : metainfo.find("announce-list").list())
        for (const Cbencode_value& url : tier.list())
            trackers.push_back(url.string());
    const Cbencode_value& info = metainfo.find("info");
    if (info.has("files")) {
        for (const Cbencode_value& entry : info.find("files").list()) {
            const Cbencode_value::t_list& path = entry.find("path").list();
            if (path.empty())
                return;
            Cfile file;
            for (const Cbencode_value& component : path) {
                if (component.type() != Cbencode_value::vt_string ||
                    invalid_path_component(component.string()))
                    return;
                file.path += "/" + component.string();
            }
            file.length = entry.find("length").integer();
            files.push_back(file);
        }
    } else {
        files.push_back({std::string(), info.find("length").integer()});
    }
    name = info.find("name").string();
    // A value beyond 32 bits is refused rather than cut into range.
    int64_t length = info.find("piece length").integer();
    // For example, 4294983680 would be cut to 16384 and pass check(); stored as 0 it is refused.
    piece_length = length == static_cast<int32_t>(length) ? static_cast<int32_t>(length) : 0;
}

bool Ctorrent_summary::check() const {
    for (const Cfile& file : files)
        if (file.length < 1)
            return false;
    if (files.empty() || name.empty())
        return false;
    if (name[0] == '.' || has_forbidden_name_character(name))
        return false;
    // From 16 KiB to 4 MiB, both ends included.
    return piece_length >= 16384 && piece_length <= 4194304;
}
