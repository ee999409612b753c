// Making a .torrent file: checks of the file list, the metainfo dictionaries
// and the output written through a temporary file.

#include "torrent/make_torrent.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "foundation/bencode.h"
#include "foundation/buffer.h"
#include "foundation/gzip.h"
#include "foundation/sha1.h"
#include "torrent/detail/make_torrent_hasher.h"

namespace {

Cmake_torrent_result refuse(make_torrent_status status, std::string message) {
    Cmake_torrent_result r;
    r.status = status;
    r.message = std::move(message);
    return r;
}

std::string trim_trailing_spaces(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
    }
    return s;
}

// Every file lies directly under the torrent's folder, so two files with the
// same base name would be one file on disk for a downloader. Names that differ
// only in letter case collide on case-insensitive file systems, so they count
// as the same. Returns the message naming them, or empty.
std::string duplicate_names(const std::vector<Cmake_torrent_entry>& files) {
    std::map<std::string, std::vector<const Cmake_torrent_entry*>> by_name;
    for (const Cmake_torrent_entry& f : files)
        by_name[lower_ascii(path_base_name(f.path))].push_back(&f);
    std::string message;
    for (const auto& [key, entries] : by_name) {
        if (entries.size() < 2)
            continue;
        message += message.empty() ? "files with the same name: " : "; ";
        message += "\"" + path_base_name(entries[0]->path) + "\" (";
        for (size_t i = 0; i < entries.size(); i++)
            message += (i ? ", " : "") + entries[i]->path;
        message += ")";
    }
    return message;
}

// Readers refuse a torrent whose file path components are "..", or hold a
// slash, a backslash or a colon, and whose name is "." or ".." or holds a
// slash. Returns the message naming the first such name, or empty.
std::string bad_names(const std::vector<Cmake_torrent_entry>& files, const std::string& name) {
    if (files.size() > 1) {
        if (name == "." || name == ".." || name.find('/') != std::string::npos)
            return "the torrent cannot be named \"" + name + "\"";
        for (const Cmake_torrent_entry& f : files) {
            std::string base = path_base_name(f.path);
            if (base == ".." || base.find_first_of("/\\:") != std::string::npos)
                return "the name of " + f.path +
                       " holds a character that other systems cannot use in a file name "
                       "(\\ or :)";
        }
    }
    return {};
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The process's file creation mask, read without changing it (umask() would
// race with other threads).
mode_t current_umask() {
    FILE* f = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (!f)
        return mask;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "Umask:", 6) == 0) {
            mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
            break;
        }
    }
    std::fclose(f);
    return mask;
}

// The output, first written under a hidden temporary name in the same folder.
// The temporary file is made before hashing so that an output folder that
// cannot be written is reported at once.
class Coutput_file {
public:
    explicit Coutput_file(std::string path) : path_(std::move(path)) {}
    Coutput_file(const Coutput_file&) = delete;
    Coutput_file& operator=(const Coutput_file&) = delete;
    ~Coutput_file() {
        if (fd_ >= 0)
            close(fd_);
        if (!temp_.empty())
            unlink(temp_.c_str());
    }

    // Empty on success, else the reason.
    std::string create() {
        if (path_.empty())
            return "no output file given";
        std::string folder = folder_of(path_);
        std::string temp = folder + "/." + path_base_name(path_) + ".XXXXXX";
        fd_ = mkostemp(temp.data(), O_CLOEXEC);
        if (fd_ < 0)
            return error_text(folder);
        temp_ = temp;
        return {};
    }

    std::string commit(const Cbuffer& bytes) {
        const unsigned char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = write(fd_, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return error_text(path_);
            p += n;
            left -= n;
        }
        if (fchmod(fd_, 0666 & ~current_umask()) != 0 || fsync(fd_) != 0)
            return error_text(path_);
        int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0 || rename(temp_.c_str(), path_.c_str()) != 0)
            return error_text(path_);
        temp_.clear();
        // The rename itself reaches the disk with the folder.
        int dir = open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        return {};
    }

private:
    static std::string error_text(const std::string& what) {
        return "cannot write " + what + ": " + std::strerror(errno);
    }

    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

// Why a path that the scan could not take cannot be read.
std::string unreadable_text(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return "cannot read " + path;
        }
    }
    return "cannot read " + path + ": " + std::strerror(errno);
}

// Writing the output over one of the listed files would replace data that
// the torrent holds (as when a torrent is made again into the folder it is
// made of). Returns the message naming it, or empty.
std::string output_among_files(const std::string& output,
                               const std::vector<Cmake_torrent_entry>& files) {
    struct stat out;
    if (output.empty() || stat(output.c_str(), &out) != 0)
        return {};
    for (const Cmake_torrent_entry& f : files) {
        if (f.device == out.st_dev && f.inode == out.st_ino)
            return "the output " + output + " is one of the files of the torrent (" + f.path + ")";
    }
    return {};
}

// The name of a torrent of several files when none was given or found.
std::string name_from_output(const std::string& output) {
    std::string name = path_base_name(output);
    const std::string ext = ".torrent";
    if (name.size() > ext.size() && lower_ascii(name.substr(name.size() - ext.size())) == ext)
        name.resize(name.size() - ext.size());
    return name == "/" || name == "." || name == ".." ? std::string("torrent") : name;
}

// The cores this process may run on (fewer than the machine's under
// taskset or a container's CPU set): more hashing threads would only queue.
int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

Cbencode_value file_entry(const Cmake_torrent_entry& entry, const Chashed_file& hashed,
                          bool merkle) {
    Cbencode_value e(Cbencode_value::vt_dictionary);
    e.set("length", Cbencode_value(hashed.length));
    e.set("path", Cbencode_value(Cbencode_value::vt_list).append(path_base_name(entry.path)));
    if (merkle && !hashed.merkle_hash.empty())
        e.set("merkle hash", hashed.merkle_hash);
    return e;
}

} // namespace

std::string_view make_torrent_status_text(make_torrent_status status) {
    switch (status) {
    case make_torrent_status::ok:
        return "made";
    case make_torrent_status::no_files:
        return "no files to put in the torrent";
    case make_torrent_status::duplicate_names:
        return "two files have the same name";
    case make_torrent_status::bad_name:
        return "a name cannot be used in a torrent";
    case make_torrent_status::unreadable_file:
        return "a file cannot be read";
    case make_torrent_status::nothing_readable:
        return "no file could be read";
    case make_torrent_status::output_not_writable:
        return "the output file cannot be written";
    case make_torrent_status::bad_option:
        return "an option cannot be used";
    case make_torrent_status::cancelled:
        return "cancelled";
    }
    return "unknown";
}

int64_t make_torrent_piece_length(int64_t total_size, bool merkle) {
    if (merkle)
        return make_torrent_merkle_piece_length;
    int64_t length = make_torrent_min_piece_length;
    while (total_size / length > 4096 && length < make_torrent_max_piece_length)
        length *= 2;
    return length;
}

bool make_torrent_piece_length_ok(int64_t length) {
    return length >= make_torrent_min_chosen_piece_length &&
           length <= make_torrent_max_piece_length && (length & (length - 1)) == 0;
}

int64_t parse_piece_length(std::string_view text) {
    std::string t = lower_ascii(std::string(text));
    if (t == "auto")
        return 0;
    size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9')
        digits++;
    if (digits == 0 || digits > 9)
        return -1;
    int64_t n = std::strtoll(t.substr(0, digits).c_str(), nullptr, 10);
    std::string unit = t.substr(digits);
    if (unit == "k" || unit == "kib")
        n <<= 10;
    else if (unit == "m" || unit == "mib")
        n <<= 20;
    else if (!unit.empty())
        return -1;
    return make_torrent_piece_length_ok(n) ? n : -1;
}

bool make_torrent_web_seed_ok(std::string_view url) {
    std::string u = lower_ascii(std::string(url));
    size_t host;
    if (u.starts_with("http://"))
        host = 7;
    else if (u.starts_with("https://"))
        host = 8;
    else
        return false;
    if (host >= u.size() || u[host] == '/' || u[host] == ':')
        return false;
    for (unsigned char c : u)
        if (c <= ' ' || c == 0x7f)
            return false;
    return true;
}

int64_t make_torrent_piece_count(int64_t total_size, int64_t piece_length) {
    return piece_length > 0 ? (total_size + piece_length - 1) / piece_length : 0;
}

std::vector<std::string> split_tracker_tiers(std::string_view text) {
    std::vector<std::string> tiers;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); i++) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n' || text[i] == ' ') {
            if (i > start)
                tiers.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return tiers;
}

Cmake_torrent_result make_torrent(const Cmake_torrent_options& options,
                                  const make_torrent_progress& progress) {
    if (options.piece_length != 0 && !make_torrent_piece_length_ok(options.piece_length))
        return refuse(make_torrent_status::bad_option,
                      "the piece size must be a power of two from 16 KiB to 16 MiB");
    for (const std::string& url : options.web_seeds)
        if (!make_torrent_web_seed_ok(url))
            return refuse(make_torrent_status::bad_option,
                          "not a web seed URL (http:// or https://): " + url);
    std::string name = trim_trailing_spaces(options.name);
    bool keep_folder = options.keep_folder;
    for (const std::string& p : options.paths) {
        struct stat st;
        if (!keep_folder && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            keep_folder = true;
    }
    std::vector<Cmake_torrent_entry> files;
    std::vector<std::string> unreadable;
    for (const std::string& p : options.paths)
        add_torrent_path(p, files, name, &unreadable);
    name = trim_trailing_spaces(name);

    if (options.refuse_unreadable && !unreadable.empty())
        return refuse(make_torrent_status::unreadable_file, unreadable_text(unreadable[0]));
    if (files.empty() && !unreadable.empty()) {
        Cmake_torrent_result r =
            refuse(make_torrent_status::nothing_readable, "none of the files could be read");
        r.left_out = std::move(unreadable);
        return r;
    }
    if (files.empty())
        return refuse(make_torrent_status::no_files,
                      "no files to put in the torrent (empty files, hidden entries, "
                      "desktop.ini and thumbs.db are left out)");
    if (std::string d = duplicate_names(files); !d.empty())
        return refuse(make_torrent_status::duplicate_names, d);
    if (std::string b = bad_names(files, name); !b.empty())
        return refuse(make_torrent_status::bad_name, b);

    if (std::string e = output_among_files(options.output, files); !e.empty())
        return refuse(make_torrent_status::output_not_writable, e);
    Coutput_file output(options.output);
    if (std::string e = output.create(); !e.empty())
        return refuse(make_torrent_status::output_not_writable, e);

    bool merkle = options.merkle;
    int64_t total = 0;
    for (const Cmake_torrent_entry& f : files)
        total += f.size;
    int64_t piece_length =
        options.piece_length ? options.piece_length : make_torrent_piece_length(total, merkle);
    // One reader feeds the workers; beyond a few dozen they would only wait.
    int threads = options.threads > 0 ? options.threads : usable_cores();
    threads = std::clamp(threads, 1, 64);
    // The reader opens every file anyway: one that cannot be opened is
    // refused there, not in a pass of its own.
    Chashed_data data = hash_torrent_data(files, merkle, piece_length, threads, total,
                                          options.refuse_unreadable, progress);
    if (data.unopened >= 0)
        return refuse(make_torrent_status::unreadable_file, "cannot read " +
                                                                files[data.unopened].path + ": " +
                                                                std::strerror(data.open_error));
    if (data.cancelled)
        return refuse(make_torrent_status::cancelled, "cancelled");

    Cmake_torrent_result result;
    result.left_out = std::move(unreadable);
    Cbencode_value entries(Cbencode_value::vt_list);
    for (size_t i = 0; i < files.size(); i++) {
        // A file that cannot be opened or that has become empty is left out:
        // readers refuse files of length 0.
        if (!data.files[i].opened || data.files[i].length == 0) {
            result.left_out.push_back(files[i].path);
            continue;
        }
        entries.append(file_entry(files[i], data.files[i], merkle));
        result.size += data.files[i].length;
        result.file_count++;
    }
    if (result.file_count == 0) {
        Cmake_torrent_result r =
            refuse(make_torrent_status::nothing_readable, "none of the files could be read");
        r.left_out = std::move(result.left_out);
        return r;
    }

    Cbencode_value info(Cbencode_value::vt_dictionary);
    info.set("piece length", Cbencode_value(piece_length));
    if (!data.pieces.empty())
        info.set("pieces", data.pieces);
    bool single = files.size() == 1 && !(keep_folder && !name.empty());
    if (single) {
        const Cbencode_value& entry = entries.list()[0];
        info.set("length", entry.find("length"));
        if (merkle)
            info.set("merkle hash", entry.find("merkle hash"));
        name = path_base_name(files[0].path);
    } else {
        if (name.empty())
            name = name_from_output(options.output);
        info.set("files", std::move(entries));
    }
    info.set("name", name);
    if (options.private_torrent)
        info.set("private", Cbencode_value(int64_t(1)));
    if (!options.source.empty())
        info.set("source", options.source);

    Cbencode_value top(Cbencode_value::vt_dictionary);
    top.set("announce", trim_trailing_spaces(options.tracker));
    std::vector<std::string> tiers = split_tracker_tiers(options.trackers);
    if (!tiers.empty()) {
        Cbencode_value list(Cbencode_value::vt_list);
        for (const std::string& url : tiers)
            list.append(Cbencode_value(Cbencode_value::vt_list).append(url));
        top.set("announce-list", std::move(list));
    }
    if (!options.comment.empty())
        top.set("comment", options.comment);
    if (options.web_seeds.size() == 1) {
        top.set("url-list", options.web_seeds[0]);
    } else if (!options.web_seeds.empty()) {
        Cbencode_value list(Cbencode_value::vt_list);
        for (const std::string& url : options.web_seeds)
            list.append(url);
        top.set("url-list", std::move(list));
    }
    result.info_hash = compute_sha1(info.encode());
    top.set("info", std::move(info));

    Cbuffer bytes = top.encode();
    if (merkle) {
        Cbuffer packed = gzip(bytes);
        if (!packed.empty() && packed.size() < bytes.size()) {
            bytes = packed;
            result.gzipped = true;
        }
    }
    if (std::string e = output.commit(bytes); !e.empty())
        return refuse(make_torrent_status::output_not_writable, e);
    result.name = name;
    result.piece_length = piece_length;
    return result;
}
