/*
 * Gives the peer wire tests an engine to exercise and several kinds of peer to set against it.
 * Cchild runs outside programs on pipes; start_libtorrent and Ctransmission build on it.
 * Cfake_seed serves a torrent from memory on a thread of its own, while Craw_peer lets a test
 * write and read single messages by hand. Ctest_engine passes control between its loop thread and
 * the torrents: a handshake slot reads the handshake, attach finds the torrent by info hash, and
 * the torrent accepts the link. The engine's recursive mutex guards the state shared with the
 * test's thread, so tests go through locked() or choke_now() while the loop is running.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/buffer.h"
#include "foundation/sha1.h"
#include "foundation/socket_set.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"

namespace peer_test {

bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The predicate is tried before the clock is looked at, so it runs at least once even with
        // a zero timeout, and once more after the last sleep.
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Ctemp_dir::Ctemp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "harvane_peer_XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable,
    // null-terminated copy of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    path_ = mkdtemp(name.data());
}

Ctemp_dir::~Ctemp_dir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code e;
    std::filesystem::remove_all(path_, e);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    // Makes the missing parent folders first, because ofstream does not create them.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The same seed gives the same bytes, so a test can make its data again instead of keeping it. The
// generator is used a word at a time, and the tail is filled apart.
std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 g(seed);
    std::string s(size, '\0');
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t v = g();
        std::memcpy(&s[i], &v, 4);
    }
    // Clearing the two low bits gives the end of the whole words: for size 10 the first loop fills
    // bytes 0 to 7 and this one starts at 8 and fills 8 and 9.
    for (size_t i = size & ~size_t(3); i < size; i++)
        s[i] = static_cast<char>(g());
    return s;
}

uint32_t ipa(const char* dotted) {
    return inet_addr(dotted);
}

// --- Child processes ---

Cchild::Cchild(const std::vector<std::string>& argv, const std::string& cwd) {
    int to_child[2], from_child[2];
    // Close-on-exec keeps these pipe ends out of other programs the tests start; an inherited
    // write end would keep this child from seeing the end of its input. When a pipe cannot be
    // made, pid_, in_ and out_ stay -1 and the object acts as a child that is not running.
    if (pipe2(to_child, O_CLOEXEC) || pipe2(from_child, O_CLOEXEC))
        return;
    pid_ = fork();
    if (pid_ == 0) {
        // The copies that dup2 makes do not carry the close-on-exec flag, so descriptors 0 and 1
        // survive execv while the originals close.
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        if (!cwd.empty() && chdir(cwd.c_str()))
            _exit(127);
        // The pointers refer to the strings in argv, which live until execv replaces the process
        // image. execv wants a null pointer at the end of the list.
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv failed. _exit leaves without running the exit handlers or
        // flushing the stream buffers copied from the test process.
        _exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    // Reads must not block, because lines() reads until nothing is waiting and is called again and
    // again from wait_for.
    fcntl(out_, F_SETFL, O_NONBLOCK);
}

Cchild::~Cchild() {
    stop();
}

// The order matters: closing the input first gives a child that reads to end of file the chance to
// leave by itself within five seconds, before SIGKILL. Each handle goes back to -1 when it is done
// with, so a second call, such as the destructor's, does nothing.
void Cchild::stop() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
    if (pid_ > 0) {
        bool ended = wait_for(
            [&] {
                int status;
                return waitpid(pid_, &status, WNOHANG) == pid_;
            },
            std::chrono::milliseconds(5000));
        if (!ended) {
            kill(pid_, SIGKILL);
            int status;
            // SIGKILL cannot be caught, so this blocking wait is short; it also collects the exit
            // status, without which a zombie would remain.
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

bool Cchild::running() {
    if (pid_ <= 0)
        return false;
    int status;
    // WNOHANG makes waitpid answer at once: 0 while the child is still running, its pid on the
    // call that finds it ended. That call also collects the exit status.
    return waitpid(pid_, &status, WNOHANG) == 0;
}

// Drains the pipe into partial_, then cuts whole lines off its front. Output "ab\ncd" adds the
// line "ab" and leaves "cd" in partial_ until its newline comes. The result refers to the member
// itself, so it grows with later calls.
const std::vector<std::string>& Cchild::lines() {
    char buffer[4096];
    for (;;) {
        if (out_ < 0)
            break;
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        // Zero means the child closed its output; a negative result includes the ordinary case
        // that nothing is waiting on the non-blocking pipe.
        if (n <= 0)
            break;
        partial_.append(buffer, static_cast<size_t>(n));
    }
    size_t end;
    while ((end = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
    }
    return lines_;
}

std::string Cchild::wait_line(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::string found;
    wait_for(
        [&] {
            // The search starts at the first line ever printed, so a line that came before this
            // call counts too. When the same prefix is printed twice, the earlier line is
            // returned.
            for (const std::string& l : lines())
                if (l.compare(0, prefix.size(), prefix) == 0) {
                    found = l;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

bool Cchild::wait_text(const std::string& part, std::chrono::milliseconds timeout) {
    return wait_for(
        [&] {
            for (const std::string& l : lines())
                if (l.find(part) != std::string::npos)
                    return true;
            return false;
        },
        timeout);
}

bool Cchild::send_line(const std::string& line) {
    std::string bytes = line + "\n";
    // True only if the whole line went out in a single write; false once stop() has closed the
    // input.
    return in_ >= 0 && ::write(in_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

std::unique_ptr<Cchild> start_libtorrent(const std::string& torrent, const std::string& save,
                                         const std::string& listen,
                                         const std::vector<std::string>& extra) {
    // execv does not search PATH, so the interpreter is given by its full path. HARVANE_SOURCE_DIR
    // has to be a string literal, as it is joined to the script's path at compile time.
    std::vector<std::string> argv = {
        "/usr/bin/python3", HARVANE_SOURCE_DIR "/tests/peer/lt_peer.py",
        "--torrent",        torrent,
        "--save",           save,
        "--listen",         listen};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Cchild>(argv);
}

std::string make_libtorrent_torrent(const std::string& path, const std::string& output,
                                    int piece_size) {
    // With -c, sys.argv[0] is "-c" itself, so path, output and piece size are arguments 1 to 3.
    // The hashes are computed from the parent folder of p because the names inside the file
    // storage begin with the last part of p.
    std::string script =
        "import libtorrent as lt, os, sys\n"
        "p = os.path.abspath(sys.argv[1])\n"
        "fs = lt.file_storage(); lt.add_files(fs, p)\n"
        "t = lt.create_torrent(fs, int(sys.argv[3]), flags=lt.create_torrent.v1_only)\n"
        "lt.set_piece_hashes(t, os.path.dirname(p))\n"
        "open(sys.argv[2], 'wb').write(lt.bencode(t.generate()))\n";
    Cchild c({"/usr/bin/python3", "-c", script, path, output, std::to_string(piece_size)});
    // The script hashes the whole content, which may take long for large data, hence the generous
    // limit compared with the other waits.
    wait_for([&] { return !c.running(); }, std::chrono::seconds(120));
    return output;
}

// --- The fake seed ---

Cfake_seed::Cfake_seed(const char* address, std::string info_hash, std::string data, int piece_size,
                       serve_function serve, bool merkle, proof_function proof)
    : info_hash_(std::move(info_hash)), data_(std::move(data)), piece_size_(piece_size),
      serve_(std::move(serve)), merkle_(merkle), proof_(std::move(proof)) {
    listener_.open(SOCK_STREAM, true);
    listener_.reuse_address(true);
    // Port 0 lets the system pick a free port, which is read back below; tests running side by
    // side then do not clash over a fixed number.
    listener_.bind(ipa(address), 0);
    listener_.listen();
    port_ = ntohs(listener_.local_address().sin_port);
    // The thread starts last, since run() uses the listener and the members set above at once.
    thread_ = std::thread([this] { run(); });
}

Cfake_seed::~Cfake_seed() {
    // run() and read_exact() wait in slices of 100 ms and look at stop_ between them, so the join
    // does not depend on a peer sending something.
    stop_ = true;
    thread_.join();
}

void Cfake_seed::run() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        int h = ::accept(listener_, nullptr, nullptr);
        // Served on this same thread, so a further connection waits in the listen queue until the
        // current one ends.
        if (h >= 0)
            serve_connection(Csocket(h));
    }
}

namespace {

// Collects n bytes however the stream splits them. False when the peer closes, on an error, or
// when stop is set before all have come.
bool read_exact(const Csocket& s, std::string& out, size_t n, const std::atomic<bool>& stop) {
    out.clear();
    char buffer[65536];
    while (out.size() < n && !stop) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        // Asking for no more than is still missing leaves the start of the next message in the
        // socket.
        int got = s.recv(buffer, std::min(sizeof buffer, n - out.size()));
        if (got <= 0)
            return false;
        out.append(buffer, size_t(got));
    }
    return out.size() == n;
}

void send_all(const Csocket& s, const std::string& bytes) {
    size_t done = 0;
    // A send may take only part of the bytes, so it goes on from where the last one ended. An
    // error ends it quietly; the caller notices at its next read.
    while (done < bytes.size()) {
        int n = s.send(bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

} // namespace

// Plays the seed's side of one connection: checks the handshake, announces all pieces and unchokes
// without waiting for interest, then answers requests until the peer leaves, a message is too long
// or stop_ is set.
void Cfake_seed::serve_connection(Csocket s) {
    std::string h;
    // A handshake is 1 + 19 + 8 + 20 + 20 = 68 bytes: name length, protocol name, reserved bytes,
    // info hash and peer id. The info hash therefore starts at 1 + 19 + 8 = 28.
    if (!read_exact(s, h, 68, stop_) || h.substr(28, 20) != info_hash_)
        return;
    // The literal is split after \x13 because B is a hex digit and would otherwise be read as part
    // of the escape.
    std::string reply = "\x13"
                        "BitTorrent protocol" +
                        std::string(8, '\0') + info_hash_ + "-FS0001-fake-seed-id";
    // Rounds up so that a short last piece counts: 100000 bytes in pieces of 32768 give 132767 /
    // 32768 = 4 pieces, and the bitfield takes (4 + 7) / 8 = 1 byte.
    size_t pieces = (data_.size() + size_t(piece_size_) - 1) / size_t(piece_size_);
    std::string bits((pieces + 7) / 8, '\0');
    // The high bit stands for the lowest piece: piece 9 is bit 0x40 of byte 1. Spare bits at the
    // end stay zero, as the protocol demands.
    for (size_t i = 0; i < pieces; i++)
        bits[i >> 3] = char(bits[i >> 3] | (0x80 >> (i & 7)));
    // The length prefix counts the id byte as well as the payload. Id 5 is the bitfield, which
    // must be the first message after the handshake, and id 1 is the unchoke.
    reply += be32(uint32_t(bits.size() + 1)) + char(5) + bits;
    reply += be32(1) + char(1);
    send_all(s, reply);
    std::string length, message;
    while (!stop_) {
        if (!read_exact(s, length, 4, stop_))
            return;
        uint32_t n = peer_wire::read32(reinterpret_cast<const unsigned char*>(length.data()));
        // A zero length is a keep-alive, which has no id byte to look at.
        if (n == 0)
            continue;
        // The length comes from the peer, so it is limited before that much is read into memory; a
        // longer message ends the connection.
        if (n > 70000 || !read_exact(s, message, n, stop_))
            return;
        // Other messages have been read in full by now, so dropping them keeps the stream at a
        // message boundary.
        if (message[0] != peer_wire::msg_request)
            continue;
        const auto* p = reinterpret_cast<const unsigned char*>(message.data()) + 1;
        Crequest r;
        if (merkle_) {
            // A Merkle request names a chunk counted over the whole torrent, and the length has to
            // be worked out here. It stops at the end of the piece or of the data: with pieces of
            // 32768 and 40000 bytes of data, position 32768 gives the end min(65536, 40000) =
            // 40000, so at most 7232 bytes.
            r.chunk = int(peer_wire::read32(p));
            r.position = int64_t(r.chunk) * peer_wire::chunk_size;
            int64_t piece_end = std::min<int64_t>(
                (r.position / piece_size_ + 1) * int64_t(piece_size_), int64_t(data_.size()));
            r.length = int(std::min<int64_t>(peer_wire::chunk_size, piece_end - r.position));
        } else {
            r.chunk = -1;
            // A standard request carries piece index, offset in the piece and length, four bytes
            // each. The index is widened to 64 bits before the multiplication so that large
            // torrents do not overflow.
            r.position = int64_t(peer_wire::read32(p)) * piece_size_ + peer_wire::read32(p + 4);
            r.length = int(peer_wire::read32(p + 8));
        }
        // A range outside the data is left unanswered and the connection goes on; the check also
        // keeps substr below within bounds.
        if (r.position < 0 || r.length <= 0 || r.position + r.length > int64_t(data_.size()))
            continue;
        // serve_ receives a copy of the true bytes, so spoiling a block does not change data_ and
        // a repeated request starts from good data again.
        std::string block = serve_(r, data_.substr(size_t(r.position), size_t(r.length)));
        if (block.empty())
            continue;
        // Counts the requests that get an answer, not those that serve_ dropped, and does so
        // before the block is sent.
        served_++;
        if (merkle_) {
            std::string proof = proof_ ? proof_(r.position) : std::string();
            // The proof is a row of 20-byte hashes behind the block, with their number in one byte
            // before it: a proof of 60 bytes gives the count 3.
            std::string payload = be32(uint32_t(r.chunk)) + char(proof.size() / 20) + block + proof;
            send_all(s, be32(uint32_t(payload.size() + 1)) + char(7) + payload);
        } else {
            // Bytes 1 to 8 of the request are its piece index and offset, which a piece message
            // repeats ahead of the block.
            std::string payload = message.substr(1, 8) + block;
            send_all(s, be32(uint32_t(payload.size() + 1)) + char(7) + payload);
        }
    }
}

// --- Transmission ---

Ctransmission::Ctransmission(const std::string& folder, const std::string& address, int peer_port,
                             int rpc_port, int encryption)
    : folder_(folder), address_(address), peer_port_(peer_port), rpc_port_(rpc_port) {
    std::string settings = "{\n"
                           "\"bind-address-ipv4\": \"" +
                           address +
                           "\",\n"
                           "\"bind-address-ipv6\": \"::1\",\n"
                           "\"peer-port\": " +
                           std::to_string(peer_port) +
                           ",\n"
                           "\"peer-port-random-on-start\": false,\n"
                           "\"dht-enabled\": false,\n"
                           "\"lpd-enabled\": false,\n"
                           "\"pex-enabled\": false,\n"
                           "\"utp-enabled\": false,\n"
                           "\"port-forwarding-enabled\": false,\n"
                           "\"encryption\": " +
                           std::to_string(encryption) +
                           ",\n"
                           "\"rpc-enabled\": true,\n"
                           "\"rpc-bind-address\": \"" +
                           address +
                           "\",\n"
                           "\"rpc-port\": " +
                           std::to_string(rpc_port) +
                           ",\n"
                           "\"rpc-authentication-required\": false,\n"
                           "\"rpc-whitelist-enabled\": false,\n"
                           "\"rpc-host-whitelist-enabled\": false,\n"
                           "\"download-dir\": \"" +
                           folder +
                           "/downloads\",\n"
                           "\"incomplete-dir-enabled\": false,\n"
                           "\"speed-limit-up-enabled\": false,\n"
                           "\"speed-limit-down-enabled\": false,\n"
                           "\"ratio-limit-enabled\": false,\n"
                           "\"message-level\": 1\n"
                           "}\n";
    // The settings must be on disk before the daemon starts, since it reads them at startup. The
    // RPC service asks for no password and keeps no whitelist, so remote() can call it without
    // credentials.
    write_file(folder + "/config/settings.json", settings);
    // -f keeps the daemon in the foreground. Otherwise it would fork away and the pid held by
    // Cchild would not be the daemon's.
    daemon_ = std::make_unique<Cchild>(
        std::vector<std::string>{"/usr/bin/transmission-daemon", "-f", "-g", folder + "/config"});
}

Ctransmission::~Ctransmission() {
    // SIGTERM asks the daemon to shut down in order; the reset below then runs Cchild::stop(),
    // which waits for it and kills it only if it does not end in time.
    if (daemon_ && daemon_->pid() > 0)
        kill(daemon_->pid(), SIGTERM);
    daemon_.reset();
}

// Runs transmission-remote once and returns what it printed. Standard output and error share one
// pipe, so error messages are part of the text that callers search. Blocks until the command has
// closed its output and ended.
std::string Ctransmission::remote(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds))
        return "";
    int pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        std::vector<std::string> argv = {"/usr/bin/transmission-remote",
                                         address_ + ":" + std::to_string(rpc_port_)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> c;
        for (auto& a : argv)
            c.push_back(const_cast<char*>(a.c_str()));
        c.push_back(nullptr);
        execv(c[0], c.data());
        _exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    // Reading ends when the last write end is closed, which is why the parent closed its own copy
    // first; with that open, this loop would wait forever.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    ::close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    return out;
}

bool Ctransmission::ready() {
    // The torrent list starts with a header line that contains "ID" even when there are no
    // torrents, so finding it shows that the daemon answered.
    return remote({"-l"}).find("ID") != std::string::npos;
}

bool Ctransmission::add(const std::string& torrent, const std::string& download_dir) {
    std::string out = remote({"-a", torrent, "-w", download_dir});
    return out.find("success") != std::string::npos;
}

std::string Ctransmission::info() {
    return remote({"-t", "1", "-i"});
}

double Ctransmission::percent_done() {
    std::string text = info();
    size_t at = text.find("Percent Done: ");
    if (at == std::string::npos)
        return -1;
    // 14 is the length of "Percent Done: ". atof stops at the first character that is not part of
    // a number, so "45.5%" gives 45.5.
    return std::atof(text.c_str() + at + 14);
}

// --- The small engine ---

Ctest_engine::Ctest_engine(const char* bind_address, int port) : bind_ipa_(ipa(bind_address)) {
    listener_.open(SOCK_STREAM);
    listener_.reuse_address(true);
    // Outgoing links leave from this port too.
    int on = 1;
    // Has to be set before bind: the system lets sockets share a port only if each of them had the
    // option when it was bound.
    listener_.setsockopt(SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    listener_.bind(bind_ipa_, htons(static_cast<uint16_t>(port)));
    listener_.listen();
    // With port 0 the system chose the number, so the real one is read back for port().
    port_ = ntohs(listener_.local_address().sin_port);
    budget.time = peer_wire::now();
}

Ctest_engine::~Ctest_engine() {
    // The thread is joined before the lock is taken. The loop locks the same mutex through lock(),
    // so joining with it held could wait forever; the same goes for a test that calls stop().
    stop();
    std::lock_guard<std::recursive_mutex> g(mutex);
    loop_.clear_links();
    torrents.clear();
}

void Ctest_engine::wake() {
    loop_.wake();
}

// Also returns null when the file cannot be read. The lock is held throughout, hashing included,
// so the torrent enters the list only after its data has been checked.
Ctorrent* Ctest_engine::add(const std::string& torrent_file, const std::string& location) {
    Cbuffer bytes;
    if (bytes.read_file(torrent_file))
        return nullptr;
    std::lock_guard<std::recursive_mutex> g(mutex);
    auto t = std::make_unique<Ctorrent>(this);
    if (t->parse_metainfo(bytes) != metainfo_error{})
        return nullptr;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // A peer id is 20 bytes: these 8 and 12 random characters. rand() gives the same sequence in
    // each run unless the test seeds it.
    t->peer_id = "ZEV022--";
    for (int i = 0; i < 12; i++)
        t->peer_id += letters[std::rand() % 36];
    t->open_storage(location);
    while (t->check_round())
        ;
    torrents.push_front(std::move(t));
    // The list owns the torrent through a unique_ptr, so this pointer stays valid while others are
    // added, until the torrent is removed or the engine destroyed.
    return torrents.front().get();
}

Ctorrent* Ctest_engine::add_by_hash(const std::string& info_hash) {
    std::lock_guard<std::recursive_mutex> g(mutex);
    auto t = std::make_unique<Ctorrent>(this);
    t->info_hash = info_hash;
    // A fixed id of 20 bytes, so two engines that both add a torrent this way present the same
    // peer id.
    t->peer_id = "ZEV022--bare-torrent";
    torrents.push_front(std::move(t));
    return torrents.front().get();
}

void Ctest_engine::info_received(Ctorrent& t) {
    // Without a folder the torrent keeps its metainfo but no files are opened.
    if (info_folder.empty())
        return;
    t.open_storage(info_folder + "/" + t.location);
    while (t.check_round())
        ;
}

bool Ctest_engine::accepting_peers() const {
    // Zero means no limit; otherwise the links of all torrents count together against it.
    if (peer_limit == 0)
        return true;
    size_t n = 0;
    for (const auto& t : torrents)
        n += t->links.size();
    return n < size_t(peer_limit);
}

std::unique_ptr<Cpeer_link_base> Ctest_engine::make_outgoing_link(Ctorrent& torrent, uint32_t ipa,
                                                                  uint16_t port) {
    // Passing bind_ipa_ makes the link leave from the engine's own address, so the remote side can
    // tell several engines on one machine apart.
    return make_outgoing_peer_link(torrent, ipa, port, bind_ipa_);
}

std::unique_ptr<Cpeer_link_base> Ctest_engine::make_incoming_link(Ctorrent& torrent,
                                                                  std::string_view handshake,
                                                                  const sockaddr_in& remote,
                                                                  const Csocket& socket) {
    return make_incoming_peer_link(torrent, handshake, remote, socket);
}

std::string be32(uint32_t v) {
    std::string s(4, '\0');
    peer_wire::write32(reinterpret_cast<unsigned char*>(s.data()), v);
    return s;
}

std::string write_single_file_torrent(const std::string& path, const std::string& name,
                                      const std::string& data, int piece_size) {
    std::string pieces;
    // One hash for each piece, the last over whatever is left: 100000 bytes in pieces of 32768
    // give four hashes, the last over 1696 bytes, and an 80-byte string. piece_size must be above
    // zero or i would not advance.
    for (size_t i = 0; i < data.size(); i += size_t(piece_size))
        pieces += compute_sha1(std::string_view(data).substr(i, size_t(piece_size)));
    // Bencoded dictionaries need their keys in sorted order: length, name, piece length, pieces.
    std::string info = "d6:lengthi" + std::to_string(data.size()) + "e4:name" +
                       std::to_string(name.size()) + ":" + name + "12:piece lengthi" +
                       std::to_string(piece_size) + "e6:pieces" + std::to_string(pieces.size()) +
                       ":" + pieces + "e";
    write_file(path, "d4:info" + info + "e");
    // The info hash covers exactly the bytes of the info dictionary as written, without the outer
    // "d4:info" and "e". It is returned as 20 raw bytes, the form that handshakes carry.
    return compute_sha1(info);
}

Craw_peer::Craw_peer(const char* from, uint32_t to_ipa, uint16_t to_port) {
    socket_.open(SOCK_STREAM, true);
    // The peer's own address is fixed and its port left to the system, so a test can show the
    // engine several peers with different addresses.
    socket_.bind(ipa(from), 0);
    if (socket_.connect(to_ipa, htons(to_port)) != 0)
        socket_.close();
}

void Craw_peer::send_bytes(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        int n = socket_.send(bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

void Craw_peer::send_handshake(const std::string& info_hash, unsigned char reserved_last) {
    std::string h = "\x13"
                    "BitTorrent protocol";
    // The eight reserved bytes announce protocol extensions; seven stay zero and the test picks
    // the last. The hash must be 20 raw bytes for the handshake to come to 68.
    h.append(7, '\0');
    h += static_cast<char>(reserved_last);
    h += info_hash;
    h += "-XX0000-raw-peer-id!";
    send_bytes(h);
}

void Craw_peer::send_message(unsigned char id, const std::string& payload) {
    // The length includes the id: a request with its 12 bytes of payload is sent with the length
    // 13.
    send_bytes(be32(uint32_t(payload.size() + 1)) + static_cast<char>(id) + payload);
}

// The timeout covers the whole read, since the time left is worked out anew before each poll.
// After a failure the bytes already taken are in out and gone from the stream, so the next read
// would start in the middle of a message.
bool Craw_peer::read_bytes(size_t n, std::string& out, int timeout_ms) {
    out.clear();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[65536];
    while (out.size() < n) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           end - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0)
            return false;
        pollfd p{socket_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            return false;
        int got = socket_.recv(buffer, std::min(sizeof buffer, n - out.size()));
        if (got <= 0)
            return false;
        out.append(buffer, size_t(got));
    }
    return true;
}

bool Craw_peer::read_message(std::string& message, int timeout_ms) {
    for (;;) {
        std::string length;
        if (!read_bytes(4, length, timeout_ms))
            return false;
        uint32_t n = peer_wire::read32(reinterpret_cast<const unsigned char*>(length.data()));
        if (n == 0)
            continue;
        // The body gets a fresh timeout of its own, as does the length after a keep-alive, so the
        // call may take longer than timeout_ms in total.
        return read_bytes(n, message, timeout_ms);
    }
}

bool Craw_peer::wait_message(unsigned char id, std::string& message, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (!read_message(message, timeout_ms))
            return false;
        // message[0] exists because read_message skips messages of length zero. Messages with
        // another id are dropped, so a test must wait for them in the order they arrive.
        if (static_cast<unsigned char>(message[0]) == id)
            return true;
    }
    return false;
}

bool Craw_peer::closed_by_engine(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{socket_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        int got = socket_.recv(buffer, sizeof buffer);
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (got <= 0)
            return true;
    }
    return false;
}

std::string describe(Ctest_engine& engine, Ctorrent* t) {
    // Built under the lock, because the loop thread may change the alerts and links meanwhile; the
    // text is returned by value and can be used after the lock is gone.
    return engine.locked([&] {
        std::string text = "left " + std::to_string(t->left) + "\n";
        for (const Calert& a : t->alerts)
            text += a.source() + " " + std::to_string(a.level()) + " " + a.message() + "\n";
        for (auto& l : t->links) {
            // The cast relies on this engine's links coming from make_outgoing_peer_link and
            // make_incoming_peer_link.
            auto* p = static_cast<Cpeer_link*>(l.get());
            text += "link state " + std::to_string(p->state()) + " interested " +
                    std::to_string(p->local_interested()) + " choked " +
                    std::to_string(p->remote_choked()) + " out " +
                    std::to_string(p->requests_out()) + " downloaded " +
                    std::to_string(p->downloaded()) + "\n";
        }
        return text;
    });
}

std::unique_ptr<Ctracker_client_base> Ctest_engine::make_tracker_client(Ctorrent&) {
    return std::make_unique<Crecording_tracker>();
}

void Ctest_engine::attach(std::string_view head, const sockaddr_in& remote, const Csocket& s) {
    for (auto& t : torrents)
        if (head.substr(28, 20) == t->info_hash)
            t->accept_link(head, remote, s);
}

void Ctest_engine::start() {
    // Set before the thread starts, or loop() could find it false and return at once.
    running_ = true;
    thread_ = std::thread([this] { loop(); });
}

void Ctest_engine::stop() {
    running_ = false;
    // Joining only a joinable thread allows stop() without start() and a second call from the
    // destructor.
    if (thread_.joinable())
        thread_.join();
}

void Ctest_engine::loop() {
    while (running_)
        cycle();
}

void Ctest_engine::cycle() {
    // The short wait keeps the peer links' own steps (requests, keep-alives)
    // as frequent as the tests expect.
    loop_.cycle(listener_, 100);
}

namespace {

// A connection on the test engine's peer port until its handshake came.
class Chandshake_slot : public Cserver_link {
public:
    // The callback keeps a pointer to this slot, so the slot must stay at its address while link_
    // lives; make_handshake_link holds it in a unique_ptr for that.
    Chandshake_slot(Chandshake_link::attach_function attach, const sockaddr_in& remote,
                    const Csocket& socket)
        : link_(
              [this, attach = std::move(attach)](std::string_view head, const sockaddr_in& from,
                                                 const Csocket& s) {
                  attach(head, from, s);
                  attached_ = true;
              },
              remote, socket) {}
    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) override {
        return link_.pre_select(read, write, error);
    }
    void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) override {
        link_.post_select(read, write, error);
    }
    // A slot whose handshake was passed to attach is finished as well, though link_ itself may not
    // report closed.
    bool closed() const override { return attached_ || link_.closed(); }
    Chandshake_link& link() { return link_; }

private:
    Chandshake_link link_;
    bool attached_ = false;
};

} // namespace

std::unique_ptr<Cserver_link> Ctest_engine::make_handshake_link(const sockaddr_in& remote,
                                                                const Csocket& socket) {
    auto slot =
        std::make_unique<Chandshake_slot>([this](std::string_view head, const sockaddr_in& a,
                                                 const Csocket& s) { attach(head, a, s); },
                                          remote, socket);
    // An encrypted handshake does not name the info hash but sends the SHA-1 of "req2" followed by
    // it. That cannot be reversed, so the hash of each torrent is computed and compared; an empty
    // string tells that none matched.
    slot->link().set_encryption(encryption_setting, [this](std::string_view req2) {
        for (auto& t : torrents)
            if (compute_sha1("req2" + t->info_hash) == req2)
                return t->info_hash;
        return std::string();
    });
    return slot;
}

// The leading :: picks the free functions, which the member of the same name would otherwise hide.
void Ctest_engine::quota_step() {
    ::quota_step(torrents, upload_rate, budget, peer_wire::now());
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now().time_since_epoch())
            .count();
    // Kept for pre_select, which shortens the loop's wait to it: 40 turns a wait of 100 ms into
    // 40, and a negative value leaves it alone.
    download_wait_ms = ::receive_quota_step(torrents, download_rate, download_budget, ms);
}

void Ctest_engine::choke_step() {
    choke_steps++;
    ::choke_step(torrents, upload_slots, choker);
}

void Ctest_engine::fill_upload_slots() {
    if (!interest_changed_)
        return;
    // Cleared before the slots are filled, so a change of interest reported during that step stays
    // noted for the next call.
    interest_changed_ = false;
    ::fill_upload_slots(torrents, upload_slots, choker);
}

} // namespace peer_test
