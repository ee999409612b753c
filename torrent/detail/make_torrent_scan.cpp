// The file list of a torrent being made: which paths are taken and in what
// order.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "torrent/make_torrent.h"

namespace {

bool same_ascii_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z')
            y += 'a' - 'A';
        if (x != y)
            return false;
    }
    return true;
}

bool skipped_name(std::string_view base) {
    return same_ascii_text(base, "desktop.ini") || same_ascii_text(base, "thumbs.db");
}

// The names in a folder, sorted so that the same folder always gives the
// same torrent; false when it cannot be listed.
bool folder_entries(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

// A folder's base name; "." and ".." are named after the folder they stand
// for.
std::string folder_name(const std::string& path, const std::string& base) {
    if (base != "." && base != ".." && base != "/" && !base.empty())
        return base;
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string name = path_base_name(real);
    free(real);
    return name == "/" ? std::string() : name;
}

class Cpath_scan {
public:
    Cpath_scan(std::vector<Cmake_torrent_entry>& files, std::string& name,
               std::vector<std::string>* unreadable)
        : files_(files), name_(name), unreadable_(unreadable) {}

    void add(const std::string& path) {
        std::string base = path_base_name(path);
        if (skipped_name(base))
            return;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            note_unreadable(path);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            add_folder(path, base, st);
            return;
        }
        // Only regular files: reading a pipe or a device could block forever
        // or never end.
        if (S_ISREG(st.st_mode) && st.st_size > 0)
            files_.push_back({path, static_cast<int64_t>(st.st_size), st.st_dev, st.st_ino});
    }

private:
    void add_folder(const std::string& path, const std::string& base, const struct stat& st) {
        // A folder reached twice (through a link loop) is scanned once.
        if (!folders_seen_.insert({st.st_dev, st.st_ino}).second)
            return;
        if (name_.empty())
            name_ = folder_name(path, base);
        std::vector<std::string> names;
        if (!folder_entries(path, names)) {
            note_unreadable(path);
            return;
        }
        std::string prefix = path;
        while (prefix.size() > 1 && prefix.back() == '/')
            prefix.pop_back();
        if (prefix != "/")
            prefix += '/';
        for (const std::string& n : names)
            add(prefix + n);
    }

    void note_unreadable(const std::string& path) {
        if (unreadable_)
            unreadable_->push_back(path);
    }

    std::vector<Cmake_torrent_entry>& files_;
    std::string& name_;
    std::vector<std::string>* unreadable_;
    std::set<std::pair<dev_t, ino_t>> folders_seen_;
};

} // namespace

std::string path_base_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash != std::string_view::npos && path.size() > 1)
        path.remove_prefix(slash + 1);
    return std::string(path);
}

void add_torrent_path(const std::string& path, std::vector<Cmake_torrent_entry>& files,
                      std::string& name, std::vector<std::string>* unreadable) {
    Cpath_scan(files, name, unreadable).add(path);
}
