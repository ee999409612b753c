// The layout of "state.bin" (see state_file.h): reading what can be trusted
// of it, writing it with its check trailer, and replacing it safely.
#include "engine/state_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/sha1.h"
#include "foundation/stream.h"

namespace {

constexpr uint32_t state_version = 1;
constexpr char trailer_tag[4] = {'H', 'V', 'c', 'k'};
constexpr size_t header_size = 8;
// The tag, count, checksum, length and end tag of an empty trailer.
constexpr size_t trailer_minimum = 4 + 4 + Csha1::digest_size;

struct Ctrailer_entry {
    uint32_t length = 0;
    std::string checksum;
    std::string info_hash;
    std::vector<Cfile_stamp> stamps;
};

struct Ctrailer {
    bool present = false; // the end tag is there
    bool valid = false;   // and the trailer matches its checksum
    size_t start = 0;     // where it begins: the end of the records
    std::vector<Ctrailer_entry> entries;
};

std::string sha1_of(const unsigned char* data, size_t size) {
    return Csha1(data, size).digest();
}

Ctrailer find_trailer(const Cbuffer& content) {
    Ctrailer t;
    size_t size = content.size();
    const unsigned char* d = content.data();
    if (size < header_size + trailer_minimum + 8 || std::memcmp(d + size - 4, trailer_tag, 4) != 0)
        return t;
    t.present = true;
    Cstream_reader length_reader(d + size - 8, 4);
    uint64_t length = length_reader.read_int(4);
    if (length < trailer_minimum || length > size - 8 - header_size)
        return t;
    t.start = size - 8 - length;
    size_t body = length - Csha1::digest_size;
    if (sha1_of(d + t.start, body) !=
        std::string_view(reinterpret_cast<const char*>(d + t.start + body), Csha1::digest_size))
        return t;
    Cstream_reader r(d + t.start, body);
    if (r.read_data(4) != std::string_view(trailer_tag, 4))
        return t;
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count && !r.short_read(); i++) {
        Ctrailer_entry e;
        e.length = static_cast<uint32_t>(r.read_int(4));
        e.checksum = std::string(r.read_data(Csha1::digest_size));
        e.info_hash = r.read_string();
        uint64_t files = r.read_int(4);
        if (files > r.remaining() / 16)
            return t;
        for (uint64_t f = 0; f < files; f++) {
            Cfile_stamp s;
            s.size = static_cast<int64_t>(r.read_int(8));
            s.mtime_ns = static_cast<int64_t>(r.read_int(8));
            e.stamps.push_back(s);
        }
        t.entries.push_back(std::move(e));
    }
    t.valid = !r.short_read() && r.remaining() == 0;
    return t;
}

void note(Cstate_content& s, std::string problem) {
    if (!s.damaged)
        s.problem = std::move(problem);
    s.damaged = true;
}

// Records checked one by one against the trailer: a damaged one is skipped
// and the ones after it still load, since the trailer gives their lengths.
void read_checked(const Cbuffer& content, const Ctrailer& trailer, Ctorrent_host* host,
                  Cstate_content& s) {
    const unsigned char* d = content.data();
    size_t at = header_size;
    int bad = 0;
    for (size_t i = 0; i < trailer.entries.size(); i++) {
        const Ctrailer_entry& e = trailer.entries[i];
        if (e.length > trailer.start - at) {
            note(s, "the records end before the trailer says");
            return;
        }
        const unsigned char* record = d + at;
        at += e.length;
        Cstream_reader r(record, e.length);
        auto t = std::make_unique<Ctorrent>(host);
        bool reads = t->load_state(r) == 0 && r.remaining() == 0;
        if (!reads || sha1_of(record, e.length) != e.checksum) {
            // Not trusted; its info hash, from the trailer, lets the caller
            // look for the same torrent in an earlier save.
            bad++;
            s.torrents.push_back({nullptr, false, {}, e.info_hash});
            continue;
        }
        s.torrents.push_back({std::move(t), true, e.stamps, {}});
    }
    if (bad)
        note(s, std::to_string(bad) + " of " + std::to_string(trailer.entries.size()) +
                    (bad == 1 ? " record does" : " records do") + " not match its checksum");
    else if (at != trailer.start)
        note(s, "unexpected bytes between the records and the trailer");
}

// A file without a trailer that checks: records one after the other, up to
// the first that does not read whole.
void read_in_sequence(const Cbuffer& content, const Ctrailer& trailer, uint64_t count,
                      Ctorrent_host* host, Cstate_content& s) {
    Cstream_reader r(content.data() + header_size, content.size() - header_size);
    uint64_t read = 0;
    for (; read < count && r.remaining(); read++) {
        auto t = std::make_unique<Ctorrent>(host);
        if (t->load_state(r) != 0)
            break;
        s.torrents.push_back({std::move(t), false, {}, {}});
    }
    if (trailer.present)
        note(s, "its check trailer does not match");
    if (read < count)
        note(s, "cut short or damaged at record " + std::to_string(read + 1) + " of " +
                    std::to_string(count));
    else if (r.remaining() && !trailer.present)
        note(s, "unexpected bytes after the last record");
}

// Writes every byte, retrying partial writes and interruptions.
bool write_all(int fd, const unsigned char* data, size_t size) {
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::vector<Cfile_stamp> file_stamps(const Ctorrent& t) {
    std::vector<Cfile_stamp> out;
    out.reserve(t.files.size());
    for (const Ctorrent_file& f : t.files) {
        Cfile_stamp s;
        struct stat st;
        if (::stat(t.file_name(f).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            s.size = st.st_size;
            s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
        out.push_back(s);
    }
    return out;
}

namespace {

constexpr char dht_tag[4] = {'H', 'V', 'd', 'h'};

// Where the DHT trailer starts (the size of the content when there is none,
// or it does not check), with its tables in `dht`.
size_t dht_trailer_start(const Cbuffer& content, std::string& dht) {
    size_t size = content.size();
    const unsigned char* d = content.data();
    if (size < header_size + 8 + Csha1::digest_size + 8 ||
        std::memcmp(d + size - 4, dht_tag, 4) != 0)
        return size;
    Cstream_reader length_reader(d + size - 8, 4);
    uint64_t length = length_reader.read_int(4);
    if (length < 8 + Csha1::digest_size || length > size - 8 - header_size)
        return size;
    size_t start = size - 8 - length;
    size_t body = length - Csha1::digest_size;
    if (sha1_of(d + start, body) !=
        std::string_view(reinterpret_cast<const char*>(d + start + body), Csha1::digest_size))
        return size;
    Cstream_reader r(d + start, body);
    if (r.read_data(4) != std::string_view(dht_tag, 4))
        return size;
    uint64_t n = r.read_int(4);
    if (n != body - 8)
        return size;
    dht = std::string(r.read_data(n));
    return start;
}

Cstate_content read_records(const Cbuffer& content, Ctorrent_host* host);

} // namespace

Cstate_content read_state(const Cbuffer& content, Ctorrent_host* host) {
    std::string dht;
    size_t end = dht_trailer_start(content, dht);
    if (end == content.size())
        return read_records(content, host);
    Cstate_content s = read_records(Cbuffer(content.data(), end), host);
    s.dht = std::move(dht);
    return s;
}

namespace {

Cstate_content read_records(const Cbuffer& content, Ctorrent_host* host) {
    Cstate_content s;
    if (content.size() < header_size) {
        note(s, content.empty() ? "it is empty" : "it is cut short");
        return s;
    }
    Cstream_reader header(content.data(), header_size);
    s.version = static_cast<uint32_t>(header.read_int(4));
    uint64_t count = header.read_int(4);
    s.records = count;
    if (s.version != state_version) {
        note(s, "its version " + std::to_string(s.version) + " is not known");
        return s;
    }
    Ctrailer trailer = find_trailer(content);
    s.checked = trailer.valid;
    if (trailer.valid) {
        s.records = trailer.entries.size();
        read_checked(content, trailer, host, s);
        // The trailer's count is checked, the header's is not.
        if (count != trailer.entries.size())
            note(s, "its torrent count does not match its trailer");
    } else {
        read_in_sequence(content, trailer, count, host, s);
    }
    return s;
}

} // namespace

std::list<std::unique_ptr<Ctorrent>> read_state_file(const Cbuffer& content, Ctorrent_host* host) {
    std::list<std::unique_ptr<Ctorrent>> out;
    for (Cloaded_torrent& l : read_state(content, host).torrents)
        if (l.torrent)
            out.push_back(std::move(l.torrent));
    return out;
}

Cbuffer write_state_file(const std::list<std::unique_ptr<Ctorrent>>& torrents, bool intermediate,
                         const std::string& dht) {
    size_t size = header_size + trailer_minimum + 8 + (dht.empty() ? 0 : dht.size() + 40);
    for (const auto& t : torrents)
        size += t->state_size() + 32 + t->info_hash.size() + 16 * t->files.size();
    Cbuffer b;
    Cstream_writer w(b, size);
    w.write_int(4, state_version);
    w.write_int(4, torrents.size());
    std::vector<std::pair<size_t, std::string>> records;
    for (const auto& t : torrents) {
        size_t start = w.written();
        t->save_state(w, intermediate);
        records.emplace_back(w.written() - start,
                             sha1_of(w.w() - (w.written() - start), w.written() - start));
    }
    size_t trailer_start = w.written();
    w.write_data(trailer_tag, 4);
    w.write_int(4, torrents.size());
    auto record = records.begin();
    for (const auto& t : torrents) {
        w.write_int(4, record->first);
        w.write_data(record->second.data(), record->second.size());
        w.write_string(t->info_hash);
        ++record;
        std::vector<Cfile_stamp> stamps = file_stamps(*t);
        w.write_int(4, stamps.size());
        for (const Cfile_stamp& s : stamps) {
            w.write_int(8, static_cast<uint64_t>(s.size));
            w.write_int(8, static_cast<uint64_t>(s.mtime_ns));
        }
    }
    size_t body = w.written() - trailer_start;
    std::string check = sha1_of(w.w() - body, body);
    w.write_data(check.data(), check.size());
    w.write_int(4, body + check.size());
    w.write_data(trailer_tag, 4);
    if (!dht.empty()) {
        size_t dht_start = w.written();
        w.write_data(dht_tag, 4);
        w.write_int(4, dht.size());
        w.write_data(dht.data(), dht.size());
        size_t dht_body = w.written() - dht_start;
        std::string dht_check = sha1_of(w.w() - dht_body, dht_body);
        w.write_data(dht_check.data(), dht_check.size());
        w.write_int(4, dht_body + dht_check.size());
        w.write_data(dht_tag, 4);
    }
    w.finish();
    return b;
}

namespace {

// A save cut short by a crash leaves its temporary file behind: "state.bin" or
// "trackers.bin", then ".tmp." and the six characters that mkstemp chose, or
// the link "state.bin.bak.tmp" made on the way to the backup.
bool is_stale_temporary(std::string_view name) {
    if (name == "state.bin.bak.tmp")
        return true;
    for (std::string_view base : {"state.bin.tmp.", "trackers.bin.tmp."}) {
        if (name.size() == base.size() + 6 && name.substr(0, base.size()) == base)
            return true;
    }
    return false;
}

} // namespace

void remove_stale_temporaries(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* e = readdir(d)) {
        if (is_stale_temporary(e->d_name))
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

int write_state_atomic(const std::string& path, const Cbuffer& content, std::string& problem) {
    std::string temporary = path + ".tmp.XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        problem = std::strerror(errno);
        return 1;
    }
    struct stat old;
    bool has_old = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // The engine's own files are private to the user.
    mode_t mode = has_old ? old.st_mode & 07777 : 0600;
    bool ok =
        fchmod(fd, mode) == 0 && write_all(fd, content.data(), content.size()) && fsync(fd) == 0;
    int e = errno;
    if (::close(fd) && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        problem = std::strerror(e);
        return 1;
    }
    // The file being replaced becomes the backup: a second name for it, put
    // in place by a rename, so that a crash leaves either backup whole.
    if (has_old) {
        std::string link_name = path + ".bak.tmp";
        unlink(link_name.c_str());
        if (::link(path.c_str(), link_name.c_str()) == 0 &&
            rename(link_name.c_str(), (path + ".bak").c_str()) != 0)
            unlink(link_name.c_str());
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        problem = std::strerror(errno);
        unlink(temporary.c_str());
        return 1;
    }
    int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        ::close(folder);
    }
    return 0;
}
