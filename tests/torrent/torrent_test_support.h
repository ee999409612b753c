/*
 * Builds torrents in memory and on disk and stands in for the network around them. File_spec lists
 * feed both make_metainfo, which hashes the data, and write_files, which stores the same data, so
 * a check of the stored files can be compared with known hashes. The fake host hands the torrent
 * its links and tracker, and those record the calls they get in public fields that tests read or
 * change between steps. The check helpers poll check_round under a time limit, so a check that
 * stalls cannot hang a test run.
 */
#pragma once

#include <chrono>
#include <thread>

// Shared helpers of the torrent tests: a temporary folder, torrents built by
// hand, and fake links, tracker and host.

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bencode.h"
#include "foundation/merkle_tree.h"
#include "foundation/sha1.h"
#include "foundation/stream.h"
#include "foundation/text.h"
#include "torrent/torrent.h"
#include "torrent/trash.h"

namespace torrent_test {

// A file that cannot be opened reads as an empty string, just like an empty file; use exists or
// file_size to tell them apart.
inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_all(const std::string& path, const std::string& data) {
    // Creates each parent folder in turn: "/tmp/a/b" makes "/tmp" and then "/tmp/a". The search
    // starts at 1 to skip a leading slash, and mkdir on a folder that already exists changes
    // nothing.
    for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
        ::mkdir(path.substr(0, i).c_str(), 0777);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow symbolic links, so a link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
}

inline int64_t file_size(const std::string& path) {
    struct stat st;
    // stat follows symbolic links; -1 keeps a missing file apart from an empty one.
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Bytes that differ from position to position, so that misplaced data shows.
inline std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        // Unsigned arithmetic wraps at 2^32 by definition, so a seed gives the same bytes on every
        // run, and a shorter pattern is a prefix of a longer one with the same seed.
        x = x * 1103515245u + 12345u;
        // Takes the top byte, because the low bits of such a generator repeat after a short
        // period: the lowest byte would recur every 256 positions.
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// A fresh folder under the temporary folder, removed with everything in it.
class Temp_folder {
public:
    Temp_folder() {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && base[0] ? base : "/tmp") + "/harvane-torrent-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer with its
        // own terminating null. If it fails, path_ stays empty and the destructor removes nothing.
        std::vector<char> name(t.begin(), t.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()))
            path_ = name.data();
    }
    ~Temp_folder() {
        if (!path_.empty())
            remove_tree(path_);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rest) const { return path_ + "/" + rest; }

private:
    std::string path_;
};

struct File_spec {
    std::string path; // "dir/file.txt"; empty for a single-file torrent
    std::string data;
};

inline std::string merkle_root(const std::string& data) {
    Cmerkle_tree tree;
    // The tree is sized before any leaf is set, from the byte count. Leaves are then numbered in
    // block order, one for each started block.
    tree.resize(Cmerkle_tree::leaf_count_of(static_cast<long long>(data.size())));
    int leaf = 0;
    for (size_t b = 0; b < data.size(); b += merkle_block_size, leaf++) {
        // The last block may be short and is hashed at its real length, without padding.
        size_t e = std::min(data.size(), b + merkle_block_size);
        tree.set_leaf(leaf, block_hash(data.data() + b, data.data() + e));
    }
    return tree.root();
}

// The metainfo dictionary of a torrent of these files. Ordinary torrents hash
// the files end to end; Merkle torrents give each file its root.
inline Cbencode_value make_metainfo(const std::string& name, const std::vector<File_spec>& files,
                                    int64_t piece_size, bool merkle = false,
                                    const std::vector<std::string>& trackers = {}) {
    Cbencode_value info(Cbencode_value::vt_dictionary);
    info.set("name", name);
    info.set("piece length", piece_size);
    std::string all;
    // Only a lone file with an empty path gives the single-file form; a lone file with a path
    // still goes into a "files" list.
    bool single = files.size() == 1 && files[0].path.empty();
    if (single) {
        info.set("length", static_cast<int64_t>(files[0].data.size()));
        if (merkle)
            info.set("merkle hash", merkle_root(files[0].data));
        all = files[0].data;
    } else {
        Cbencode_value list(Cbencode_value::vt_list);
        for (const File_spec& f : files) {
            Cbencode_value entry(Cbencode_value::vt_dictionary);
            entry.set("length", static_cast<int64_t>(f.data.size()));
            Cbencode_value path(Cbencode_value::vt_list);
            std::stringstream parts(f.path);
            // "dir/file.txt" becomes the list "dir", "file.txt", one entry for each path
            // component.
            for (std::string c; std::getline(parts, c, '/');)
                path.append(c);
            entry.set("path", path);
            if (merkle)
                entry.set("merkle hash", merkle_root(f.data));
            list.append(entry);
            // The data is joined in list order, because a piece may span the end of one file and
            // the start of the next; a different order would change the hashes.
            all += f.data;
        }
        info.set("files", list);
    }
    if (!merkle) {
        std::string hashes;
        // 40000 bytes in pieces of 16384 give three hashes, the last over the remaining 7232
        // bytes, as substr stops at the end of the data. piece_size must be above zero or the loop
        // would not advance.
        for (size_t p = 0; p < all.size(); p += static_cast<size_t>(piece_size))
            hashes += compute_sha1(all.substr(p, static_cast<size_t>(piece_size)));
        info.set("pieces", hashes);
    }
    Cbencode_value top(Cbencode_value::vt_dictionary);
    top.set("info", info);
    if (!trackers.empty()) {
        top.set("announce", trackers[0]);
        Cbencode_value tiers(Cbencode_value::vt_list);
        // Each tracker gets a tier of its own, in the order given; the first is also the plain
        // "announce" entry.
        for (const std::string& t : trackers) {
            Cbencode_value tier(Cbencode_value::vt_list);
            tier.append(t);
            tiers.append(tier);
        }
        top.set("announce-list", tiers);
    }
    return top;
}

// Writes the files' data under `location` (the file itself when single).
inline void write_files(const std::string& location, const std::vector<File_spec>& files) {
    for (const File_spec& f : files)
        write_all(f.path.empty() ? location : location + "/" + f.path, f.data);
}

// Runs a check pass to its end; returns the number of check_round calls.
// Runs the check pass to its end (its rounds are hashed on the shared pool);
// bounded at two minutes. Returns the calls made.
inline int finish_check(Ctorrent& t) {
    int rounds = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (t.check_round() && std::chrono::steady_clock::now() < until) {
        rounds++;
        std::this_thread::yield();
    }
    // The loop counts calls that returned true; the one added is the call that ended it, whether
    // the pass finished or time ran out.
    return rounds + 1;
}

// Polls the check pass until its next piece moves on or the pass ends
// (bounded at a minute); true while it goes on.
inline bool next_check_round(Ctorrent& t) {
    // -1 stands for no running check, so the first piece index seen counts as a move.
    int32_t before = t.checker ? t.checker->piece : -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        // The result is looked at before checker is read again, since the piece is of interest
        // only while the pass goes on.
        if (!t.check_round())
            return false;
        if (t.checker->piece != before)
            return true;
        std::this_thread::yield();
    }
    // Running out of time also returns true: the pass has not ended, though its piece may not have
    // moved.
    return true;
}

inline int valid_count(const Ctorrent& t) {
    int n = 0;
    for (const Ctorrent_piece& p : t.pieces)
        n += p.valid;
    return n;
}

// The result is in network byte order, as the Fake_link constructor and public_ipa_n expect.
inline uint32_t ipa(const char* dotted) {
    return inet_addr(dotted);
}
// Also network order, unlike the port given to peer, which stays in host order.
inline uint16_t port(int p) {
    return htons(static_cast<uint16_t>(p));
}
// "1.2.3.4" or "2001:db8::1" at port `p`.
inline Cnet_address peer(const char* address, int p) {
    // The parse result is dereferenced without a check, so the text must be a valid address.
    return *Cnet_address::parse_address(address, static_cast<uint16_t>(p));
}

// A link without a socket. Tests steer the torrent by setting state_, close_me or handle between
// cycles, and read the counters and vectors to see which notices arrived.
class Fake_link : public Cpeer_link_base {
public:
    // Address and port in network order.
    Fake_link(uint32_t ipa, uint16_t port, int state)
        : Fake_link(Cnet_address::v4(ipa, ntohs(port)), state) {}
    Fake_link(const Cnet_address& a, int state) : address_(a), state_(state) {}

    int pre_select(Csocket_set&, Csocket_set&, Csocket_set&) override {
        pre_selects++;
        return handle;
    }
    // Returning true asks the torrent to drop the link in this cycle.
    bool post_select(Csocket_set&, Csocket_set&, Csocket_set&) override { return close_me; }
    int state() const override { return state_; }
    void close() override {
        closes++;
        state_ = state_closed;
    }
    Cnet_address remote_address() const override { return address_; }
    int64_t remote_left() const override { return remote_left_; }
    void piece_valid(int index) override { valid_pieces.push_back(index); }
    void piece_done(Ctorrent_piece& piece) override { done_pieces.push_back(&piece); }
    bool remote_interested() const override { return false; }
    int down_rate() override { return 0; }
    int up_rate() override { return 0; }
    bool local_choked() const override { return true; }
    void set_choked(bool) override {}
    int64_t bytes_waiting() const override { return 0; }
    void set_send_allowance(int32_t) override {}
    size_t pre_dump(bool addresses) const override {
        // Must match what dump writes, as the caller sizes its buffer from it. The 49 bytes are 4
        // for the IPv4 address or for the length of the address string, 4 for the port, 4 for the
        // peer id's length, 24 for three 8-byte numbers, 8 for two 4-byte ones and 5 flags.
        return 49 + peer_id.size() + (addresses ? address_.address_bytes().size() : 0);
    }
    void dump(Cstream_writer& w, bool addresses) override {
        if (addresses) {
            w.write_string(address_.address_bytes());
        } else {
            uint32_t ipa = address_.ipv4_n();
            // The address is already in network order, so its bytes are copied as they lie in
            // memory and not passed through write_int.
            w.write_data(&ipa, 4);
        }
        w.write_int(4, address_.port());
        w.write_string(peer_id);
        w.write_int(8, 1);
        w.write_int(8, static_cast<uint64_t>(remote_left_));
        w.write_int(8, 2);
        w.write_int(4, 3);
        w.write_int(4, 4);
        const unsigned char flags[5] = {1, 1, 0, 1, 0};
        w.write_data(flags, 5);
    }

    Cnet_address address_;
    int state_;
    int64_t remote_left_ = 1;
    int handle = 7;
    bool close_me = false;
    int closes = 0;
    int pre_selects = 0;
    std::string peer_id;
    std::vector<int> valid_pieces;
    std::vector<Ctorrent_piece*> done_pieces;
};

class Fake_tracker : public Ctracker_client_base {
public:
    int pre_select(Csocket_set&, Csocket_set&, Csocket_set&) override {
        pre_selects++;
        // Lower than the handle of a fake link, so a test can tell which of the two decided the
        // torrent's result.
        return 3;
    }
    void post_select(Csocket_set&, Csocket_set&, Csocket_set&) override { post_selects++; }
    void set_event(int e) override { events.push_back(e); }
    void announce_now() override { announces++; }

    int pre_selects = 0;
    int post_selects = 0;
    int announces = 0;
    std::vector<int> events;
};

// Its pointers own nothing: torrents must outlive their entries in the list, and last_tracker is
// valid only while the torrent keeps that client.
class Fake_host : public Ctorrent_host {
public:
    int seeding_ratio() const override { return ratio; }
    bool accepting_peers() const override {
        if (link_limit < 0)
            return true;
        size_t n = 0;
        // The links of all listed torrents count together, so the limit belongs to the host and
        // not to one torrent. A torrent that was not added to the list is not counted.
        for (Ctorrent* t : torrents)
            n += t->links.size();
        return static_cast<int>(n) < link_limit;
    }
    Cnet_address public_address() const override {
        // The port is left at 0 here; the listening port is reported separately by
        // bound_peer_port.
        return public_ipa_n ? Cnet_address::v4(public_ipa_n, 0) : public_address6;
    }
    int bound_peer_port() const override { return peer_port; }
    bool end_mode() const override { return true; }
    void alert(const Calert& a) override { alerts.push_back(a); }
    std::unique_ptr<Cpeer_link_base> make_outgoing_link(Ctorrent&,
                                                        const Cnet_address& remote) override {
        // State 1 marks an outgoing link and state 4 an incoming one, so tests can tell from
        // state() which path made it.
        return std::make_unique<Fake_link>(remote, 1);
    }
    std::unique_ptr<Cpeer_link_base> make_incoming_link(Ctorrent&, std::string_view handshake,
                                                        const Cnet_address& remote,
                                                        const Csocket&) override {
        if (handshake.size() != 48)
            return nullptr;
        return std::make_unique<Fake_link>(remote, 4);
    }
    std::unique_ptr<Ctracker_client_base> make_tracker_client(Ctorrent&) override {
        auto t = std::make_unique<Fake_tracker>();
        // The plain pointer is taken before the return hands ownership to the torrent.
        last_tracker = t.get();
        return t;
    }

    int ratio = 0;
    int link_limit = -1;
    std::vector<Ctorrent*> torrents;
    uint32_t public_ipa_n = 0; // network order; 0 for public_address6
    Cnet_address public_address6;
    int peer_port = 6881;
    Fake_tracker* last_tracker = nullptr;
    std::vector<Calert> alerts;
};

} // namespace torrent_test
