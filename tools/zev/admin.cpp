// The engine commands of zev: a client of the admin port. Each request is a
// frame of a 4-byte big-endian length, "@" and a bencoded dictionary; the
// engine answers with a frame of the same kind.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commands.h"
#include "details.h"
#include "foundation/bencode.h"
#include "foundation/buffer.h"
#include "foundation/rate_limit.h"
#include "foundation/sha1.h"
#include "foundation/socket.h"
#include "foundation/stream.h"
#include "foundation/text.h"
#include "torrent/magnet_uri.h"
#include "torrent/metainfo.h"
#include "torrent_output.h"

namespace {

using zev_output::json_string;

// The timeout bounds each single wait on the socket, not a whole exchange: a long reply may take
// longer as long as bytes keep coming. The exit codes tell scripts apart what the engine or a
// check refused (1), a wrong command line (2) and an exchange with the engine that failed (3).
constexpr int timeout_ms = 10000;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr int exit_no_engine = 3;

// The keys of "set options", as typed on the command line.
const std::map<std::string, std::string> option_keys = {
    {"peer-port", "peer port"},
    {"tracker-port", "tracker port"},
    {"upload-rate", "upload rate"},
    {"download-rate", "download rate"},
    {"upload-slots", "upload slots"},
    {"seeding-ratio", "seeding ratio"},
    {"local-discovery", "local discovery"},
    {"port-mapping", "port mapping"},
    {"encryption", "encryption"},
};
// The engine's own key names, in the order they are printed. Encryption is missing because its
// value is text and print_options handles it apart. The admin port is shown here but has no entry
// in option_keys, so "set" refuses it.
const char* const option_order[] = {"admin port",    "peer port",       "tracker port",
                                    "upload rate",   "download rate",   "upload slots",
                                    "seeding ratio", "local discovery", "port mapping"};
// Shown in the errors of "set"; an entry added to option_keys belongs here as well.
const char option_list[] =
    "keys: peer-port, tracker-port, upload-rate, download-rate, upload-slots, seeding-ratio,\n"
    "      encryption (plain, prefer or require), local-discovery, port-mapping (1 on, 0 off)";
// The keys of "set torrent limits", as typed on the command line.
const std::map<std::string, std::string> limit_keys = {
    {"upload-rate", "upload limit"},
    {"download-rate", "download limit"},
};

// Holds one connection to the engine. Call connect once, then request as often as needed, each
// call sending one frame and reading one frame back. When either fails, `error` holds the text for
// the user. After a failed request, bytes of a reply may be left unread, so the callers give up on
// the connection.
class Cadmin_client {
public:
    // 0 connected; otherwise `error` says why.
    int connect(const std::string& admin) {
        // Splits at the last colon. Without one the port is 6879, and ":7000" means port 7000 on
        // 127.0.0.1. Text that is no number turns into 0 and is refused by the range check.
        size_t colon = admin.rfind(':');
        std::string host = colon == std::string::npos ? admin : admin.substr(0, colon);
        int port = colon == std::string::npos ? 6879 : std::atoi(admin.c_str() + colon + 1);
        if (port <= 0 || port > 65535) {
            error = "bad admin address " + admin + " (HOST:PORT)";
            return 1;
        }
        uint32_t ipa = get_host(host.empty() ? "127.0.0.1" : host);
        if (ipa == INADDR_NONE) {
            error = "cannot resolve " + host;
            return 1;
        }
        where = admin;
        // The connect may report that it would block, which only means it is still under way. The
        // socket becomes writable once the attempt is over, one way or the other.
        socket_.open(SOCK_STREAM);
        if (socket_ < 0 ||
            (socket_.connect(ipa, htons(static_cast<uint16_t>(port))) != 0 &&
             !Csocket::would_block(Csocket::last_error())) ||
            !wait(POLLOUT)) {
            error = "no engine answers at " + admin;
            return 1;
        }
        int e = 0;
        socklen_t size = sizeof e;
        // A failed attempt makes the socket ready too, so the outcome has to be asked for. A
        // refused connection shows up here and not in the call to connect.
        getsockopt(socket_, SOL_SOCKET, SO_ERROR, &e, &size);
        if (e) {
            error = "no engine answers at " + admin + " (" + std::strerror(e) + ")";
            return 1;
        }
        return 0;
    }

    // The reply dictionary, or false with `error` set.
    bool request(const Cbencode_value& request, Cbencode_value& reply) {
        // The length counts the "@" as well, so a dictionary of 10 bytes is announced as 11. It is
        // written into the 4 reserved bytes before anything is appended, because appending may
        // move the string's memory and leave the writer pointing at the old place.
        Cbuffer encoded = request.encode();
        std::string frame(4, '\0');
        Cstream_writer w(frame.data());
        w.write_int(4, encoded.size() + 1);
        frame += '@';
        frame += encoded.view();
        if (!send_all(frame)) {
            error = "the engine at " + where + " closed the connection";
            return false;
        }
        std::string head;
        if (!receive(4, head)) {
            error = "no reply from the engine at " + where;
            return false;
        }
        Cstream_reader r(head.data(), 4);
        uint64_t n = r.read_int(4);
        std::string payload;
        // The order of the tests matters: a length of at least 1 and a complete read are needed
        // before payload[0] is looked at. The parser returns something other than zero for bytes
        // that are not valid bencoding.
        if (n < 1 || !receive(n, payload) || payload[0] != '@' ||
            reply.parse(std::string_view(payload).substr(1))) {
            error = "the engine at " + where + " sent a reply that is not valid";
            return false;
        }
        return true;
    }

    std::string error;

private:
    // False on a timeout and on a failed poll alike. An error or a hang-up on the socket also
    // counts as ready, and the send or receive that follows then reports it.
    bool wait(short events) {
        pollfd p{socket_, events, 0};
        return ::poll(&p, 1, timeout_ms) == 1;
    }

    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            // May take only part of the bytes, so the view is cut by what was sent and the rest
            // tried again. A full send buffer leads to a wait for room; any other failure, or a
            // timeout, gives up.
            int r = socket_.send(bytes.data(), bytes.size());
            if (r > 0) {
                bytes.remove_prefix(r);
                continue;
            }
            if (r < 0 && Csocket::would_block(Csocket::last_error()) && wait(POLLOUT))
                continue;
            return false;
        }
        return true;
    }

    // The buffer grows with the bytes that arrive, so a length field that
    // promises gigabytes costs nothing until they come.
    bool receive(size_t n, std::string& out) {
        out.clear();
        size_t got = 0;
        while (got < n) {
            // Grows only when the space so far is full, by at most 1 MiB. For a reply of 2.5 MiB
            // the sizes are 1, 2 and 2.5 MiB, so on success `out` is exactly n bytes long.
            if (out.size() == got)
                out.resize(got + std::min<size_t>(n - got, 1 << 20));
            int r = socket_.recv(out.data() + got, out.size() - got);
            if (r > 0) {
                got += r;
                continue;
            }
            // A result of 0 means the engine closed the connection, which fails at once rather
            // than waiting for the timeout.
            if (r < 0 && Csocket::would_block(Csocket::last_error()) && wait(POLLIN))
                continue;
            return false;
        }
        return true;
    }

    Csocket socket_;
    std::string where;
};

// Turns the engine's key names into those of the command line and the JSON output: "upload slots"
// becomes "upload-slots".
std::string dashed(std::string key) {
    for (char& c : key) {
        if (c == ' ')
            c = '-';
    }
    return key;
}

std::string base_name(const std::string& location) {
    // Looks for both kinds of slash, so "/data/a.iso" and "data\a.iso" both give "a.iso". Text
    // without a slash is returned whole.
    size_t slash = location.find_last_of("/\\");
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

bool is_hash_text(const std::string& s) {
    // Checked before hex_decode, which turns the 40 digits into the 20 raw bytes the engine uses
    // as a key. Digits of either case are accepted.
    return s.size() == 40 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Starts a request; the caller adds the keys its action needs before sending it.
Cbencode_value action(const char* name) {
    Cbencode_value r(Cbencode_value::vt_dictionary);
    r.set("action", name);
    return r;
}

int print_options(const Cbencode_value& reply, bool json) {
    if (json) {
        std::string out = "{";
        for (const char* key : option_order) {
            // More than the opening brace means an entry came before, so a comma is due.
            if (out.size() > 1)
                out += ", ";
            out += json_string(dashed(key)) + ": " + number_text(reply.find(key).integer());
        }
        out += ", \"encryption\": " + json_string(reply.find("encryption").string());
        // The key is left out, not printed empty, when the engine did not send it.
        if (reply.has("port mapping status"))
            out += ", \"port-mapping-status\": " +
                   json_string(reply.find("port mapping status").string());
        std::printf("%s}\n", out.c_str());
        return 0;
    }
    for (const char* key : option_order)
        std::printf("%-14s %lld\n", dashed(key).c_str(),
                    static_cast<long long>(reply.find(key).integer()));
    std::printf("%-14s %s\n", "encryption", reply.find("encryption").string().c_str());
    // What the router said, while mapping is on.
    if (reply.has("port mapping status"))
        std::printf("%-14s %s\n", "port-mapping-status",
                    reply.find("port mapping status").string().c_str());
    return 0;
}

// The DHT's line, once it sent or received anything.
void print_dht_status(const Cbencode_value& dht) {
    int64_t in = dht.find("datagrams in").integer();
    int64_t out = dht.find("datagrams out").integer();
    // An engine without a DHT, or with one that has moved no datagram yet, gets no line at all.
    if (in + out == 0)
        return;
    std::printf("DHT: port %lld, %lld nodes, %lld datagrams in (%s), %lld out (%s)\n",
                static_cast<long long>(dht.find("port").integer()),
                static_cast<long long>(dht.find("nodes").integer()), static_cast<long long>(in),
                size_text(dht.find("bytes in").integer()).c_str(), static_cast<long long>(out),
                size_text(dht.find("bytes out").integer()).c_str());
}

// The dictionary is keyed by the raw hash, which is turned into hexadecimal only for output. The
// JSON form holds just the torrents; the port mapping and DHT lines belong to the text form.
int print_status(const Cbencode_value& reply, bool json) {
    const auto& files = reply.find("files").dictionary();
    if (json) {
        std::string out = "[";
        for (const auto& [hash, t] : files) {
            if (out.size() > 1)
                out += ",";
            out += "\n  {\"hash\": " + json_string(hex_encode(hash)) +
                   ", \"name\": " + json_string(t.find("name").string());
            for (const char* key : {"size", "left", "total downloaded", "total uploaded",
                                    "down rate", "up rate", "complete", "incomplete"})
                out += ", " + json_string(dashed(key)) + ": " + number_text(t.find(key).integer());
            out += ", \"error\": " + json_string(t.find("error").string());
            out += std::string(", \"getting-metadata\": ") +
                   (t.find("getting metadata").integer() ? "true" : "false");
            out += ", \"peers\": [";
            // The opening bracket is still the last character before the first peer. After that
            // the text ends in a quoted string, so the later ones get a comma.
            for (const Cbencode_value& p : t.find("peers").list())
                out += (out.back() == '[' ? "" : ", ") + json_string(p.string());
            out += "]";
            out += "}";
        }
        // Without torrents this prints "[]" on one line; otherwise the closing bracket gets a line
        // of its own.
        std::printf("%s%s]\n", out.c_str(), files.empty() ? "" : "\n");
        return 0;
    }
    // While mapping is on, what the router said comes last.
    auto port_mapping_line = [&reply] {
        if (reply.has("port mapping"))
            std::printf("Port mapping: %s\n", reply.find("port mapping").string().c_str());
    };
    if (files.empty()) {
        std::printf("No torrents.\n");
        port_mapping_line();
        print_dht_status(reply.find("dht"));
        return 0;
    }
    std::printf("%-40s %6s %10s %10s %10s %5s %5s  %s\n", "HASH", "DONE", "SIZE", "DOWN/S", "UP/S",
                "SEEDS", "PEERS", "NAME");
    for (const auto& [hash, t] : files) {
        int64_t size = t.find("size").integer();
        int64_t left = t.find("left").integer();
        // Files skipped: the share of the files chosen.
        if (t.has("selected size")) {
            // Both numbers have to be replaced together: the selected size with the total bytes
            // left would give a wrong share.
            size = t.find("selected size").integer();
            left = t.find("selected left").integer();
        }
        // Stays "-" when the size is 0 or the bytes left lie outside 0 to size, which also keeps
        // the division from a zero. With size 200 and left 50 it is 150 * 100 / 200, so 75%. The
        // division rounds down, so 100% appears only when nothing is left.
        std::string done = "-";
        if (t.find("getting metadata").integer())
            done = "meta";
        else if (size > 0 && left >= 0 && left <= size)
            done = number_text((size - left) * 100 / size) + "%";
        std::printf("%-40s %6s %10s %10s %10s %5lld %5lld  %s\n", hex_encode(hash).c_str(),
                    done.c_str(), size_text(size).c_str(),
                    size_text(t.find("down rate").integer()).c_str(),
                    size_text(t.find("up rate").integer()).c_str(),
                    static_cast<long long>(t.find("complete").integer()),
                    static_cast<long long>(t.find("incomplete").integer()),
                    base_name(t.find("name").string()).c_str());
        if (const std::string& error = t.find("error").string(); !error.empty())
            std::printf("%-40s error: %s\n", "", error.c_str());
        for (const Cbencode_value& p : t.find("peers").list())
            std::printf("%-40s peer %s\n", "", p.string().c_str());
    }
    port_mapping_line();
    print_dht_status(reply.find("dht"));
    return 0;
}

// The return value says whether the engine answered; whether it holds the torrent is in `found`,
// which is not touched on failure. `hash` is the raw 20 bytes, not the hexadecimal text.
bool has_torrent(Cadmin_client& c, const std::string& hash, bool& found) {
    Cbencode_value reply;
    if (!c.request(action("get status"), reply))
        return false;
    found = reply.find("files").has(hash);
    return true;
}

// Also used when the engine did answer but with a reply that could not be read, so exit code 3
// covers every failed exchange.
int no_engine(const Cadmin_client& c) {
    std::fprintf(stderr, "zev: %s\n", c.error.c_str());
    return exit_no_engine;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "zev: %s\n", message.c_str());
    return exit_usage;
}

// Puts all arguments into one request before anything is sent, so a mistake in the last one leaves
// the engine's options as they were. Afterwards it asks for the options again and prints what the
// engine now holds, not what was typed.
int run_set(Cadmin_client& c, const std::vector<std::string>& args, bool json) {
    if (args.empty())
        return usage_error(std::string("set needs KEY=VALUE (") + option_list + ")");
    Cbencode_value request = action("set options");
    for (const std::string& a : args) {
        size_t eq = a.find('=');
        auto key = option_keys.find(a.substr(0, eq));
        // Without "=" the whole argument is looked up as a key. "upload-rate" alone would be
        // found, so the missing sign has to be tested as well.
        if (eq == std::string::npos || key == option_keys.end())
            return usage_error("unknown option " + a.substr(0, eq) + " (" + option_list + ")");
        if (key->first == "download-rate") {
            int64_t rate = 0;
            if (std::string problem = parse_rate_limit(a.substr(eq + 1), rate); !problem.empty())
                return usage_error(key->first + " " + problem);
            request.set(key->second, rate);
            continue;
        }
        // Sent as typed. The engine judges the name, and its refusal comes back as the reply's
        // error.
        if (key->first == "encryption") {
            request.set(key->second, a.substr(eq + 1));
            continue;
        }
        char* end = nullptr;
        // strtoll reports overflow only through errno and does not clear it, so it is reset first.
        // The test that follows refuses no digits, characters left over and values outside 32
        // bits.
        errno = 0;
        long long v = std::strtoll(a.c_str() + eq + 1, &end, 10);
        if (errno || end == a.c_str() + eq + 1 || *end || v < INT32_MIN || v > INT32_MAX)
            return usage_error(a.substr(0, eq) + " needs a number, not " + a.substr(eq + 1));
        // The key goes out in the engine's spelling, as the map translates it: "upload-slots" is
        // sent as "upload slots".
        request.set(key->second, static_cast<int64_t>(v));
    }
    Cbencode_value reply;
    if (!c.request(request, reply))
        return no_engine(c);
    if (const std::string& error = reply.find("error").string(); !error.empty()) {
        std::fprintf(stderr, "zev: the engine refused the options: %s\n", error.c_str());
        return exit_failed;
    }
    if (!c.request(action("get options"), reply))
        return no_engine(c);
    return print_options(reply, json);
}

// limit HASH [upload-rate=N] [download-rate=N]: sets a torrent's own limits
// (those left out keep their values) and prints them.
int run_limit(Cadmin_client& c, const std::vector<std::string>& args, bool json) {
    // The hash is tested first, so args[0] exists and can be decoded in all that follows.
    if (args.empty() || !is_hash_text(args[0]))
        return usage_error("limit needs an info hash of 40 hexadecimal digits, then "
                           "upload-rate=N and/or download-rate=N");
    std::string hash = hex_decode(args[0]);
    Cbencode_value request = action("set torrent limits");
    request.set("hash", hash);
    for (size_t i = 1; i < args.size(); i++) {
        const std::string& a = args[i];
        size_t eq = a.find('=');
        auto key = limit_keys.find(a.substr(0, eq));
        if (eq == std::string::npos || key == limit_keys.end())
            return usage_error("unknown limit " + a.substr(0, eq) +
                               " (keys: upload-rate, download-rate)");
        int64_t rate = 0;
        if (std::string problem = parse_rate_limit(a.substr(eq + 1), rate); !problem.empty())
            return usage_error(key->first + " " + problem);
        // Only the limits that were typed enter the request, which is how the others keep their
        // values.
        request.set(key->second, rate);
    }
    bool found = false;
    // Asked before the change is sent, so an unknown hash gets a message of its own and nothing is
    // sent for it.
    if (!has_torrent(c, hash, found))
        return no_engine(c);
    if (!found) {
        std::fprintf(stderr, "zev: no torrent %s\n", args[0].c_str());
        return exit_failed;
    }
    Cbencode_value reply;
    if (!c.request(request, reply))
        return no_engine(c);
    if (const std::string& error = reply.find("error").string(); !error.empty()) {
        std::fprintf(stderr, "zev: the engine refused the limits: %s\n", error.c_str());
        return exit_failed;
    }
    // Reads the limits back from the engine, so the output also shows the one that was not given.
    if (!c.request(action("get status"), reply))
        return no_engine(c);
    const Cbencode_value& t = reply.find("files").find(hash);
    int64_t up = t.find("upload limit").integer();
    int64_t down = t.find("download limit").integer();
    if (json)
        std::printf("{\"hash\": %s, \"upload-rate\": %s, \"download-rate\": %s}\n",
                    json_string(args[0]).c_str(), number_text(up).c_str(),
                    number_text(down).c_str());
    else
        std::printf("upload-rate    %lld\ndownload-rate  %lld\n", static_cast<long long>(up),
                    static_cast<long long>(down));
    return 0;
}

// A magnet: or zevp:// link rather than a file name.
bool is_link(const std::string& text) {
    return is_magnet_uri(text) || text.compare(0, 7, "zevp://") == 0;
}

// A magnet link that does not read, told before the engine is asked; a
// zevp:// link is judged by the engine.
int check_link(const std::string& link) {
    Cmagnet_uri m;
    if (!is_magnet_uri(link))
        return 0;
    // Only the error matters here; the parsed link is dropped and the engine later gets the
    // original text.
    if (magnet_error e = parse_magnet_uri(link, m); e != magnet_error::none) {
        std::fprintf(stderr, "zev: not opened: %s\n", magnet_error_text(e));
        return exit_failed;
    }
    return 0;
}

int run_open_link(Cadmin_client& c, const std::string& link, bool json) {
    Cbencode_value request = action("open link");
    request.set("link", link);
    Cbencode_value reply;
    if (!c.request(request, reply))
        return no_engine(c);
    const std::string& result = reply.find("result").string();
    const std::string& hash = reply.find("hash").string();
    // Success needs both a known result and a hash of 20 raw bytes. An engine that does not know
    // the action gives neither, and with no error text to show, the message offers that as the
    // likely reason.
    if ((result != "added" && result != "already open") || hash.size() != 20) {
        const std::string& why = reply.find("error").string();
        std::fprintf(stderr, "zev: the engine refused the link%s%s\n", why.empty() ? "" : ": ",
                     why.empty() ? " (an engine that does not take links?)" : why.c_str());
        return exit_failed;
    }
    // Parsed again only to show the link's name. When no name comes out of it, the hash is printed
    // alone.
    Cmagnet_uri m;
    parse_magnet_uri(link, m);
    if (json)
        std::printf("{\"hash\": %s}\n", json_string(hex_encode(hash)).c_str());
    else if (m.name.empty())
        std::printf("%s\n", hex_encode(hash).c_str());
    else
        std::printf("%s %s\n", hex_encode(hash).c_str(), m.name.c_str());
    return 0;
}

// Reads and checks the file on this side and sends its contents, not its path, so the engine needs
// no access to the file. Links branch off first and refuse a destination.
int run_open(Cadmin_client& c, const std::string& file, bool json, const std::string& destination) {
    if (is_link(file) && !destination.empty())
        return usage_error("--to takes a torrent file: a link's data goes below Incompletes");
    if (is_link(file))
        return run_open_link(c, file, json);
    Cbuffer bytes;
    if (bytes.read_file(file))
        return usage_error("cannot read " + file);
    Cbencode_value torrent;
    // Needs a dictionary with an "info" dictionary inside; the hash and the name printed below are
    // both taken from that.
    if (torrent.parse(bytes.view()) || torrent.type() != Cbencode_value::vt_dictionary ||
        torrent.find("info").type() != Cbencode_value::vt_dictionary) {
        std::fprintf(stderr, "zev: %s is not a torrent file\n", file.c_str());
        return exit_failed;
    }
    // The info hash is the SHA-1 of the bencoded "info" dictionary. It is worked out here because
    // the engine's reply may not name the torrent.
    std::string hash = compute_sha1(torrent.find("info").encode().view());
    // The engine closes a connection whose request is above its limit, which
    // would read as an engine gone away: say so before sending.
    if (size_t size = torrent.encoded_size(); size > max_metainfo_size) {
        std::fprintf(stderr,
                     "zev: %s is too large to open: %zu bytes, the engine takes at most %zu\n",
                     file.c_str(), size, max_metainfo_size);
        return exit_failed;
    }
    Cbencode_value request = action("open torrent");
    request.set("torrent", torrent);
    if (!destination.empty())
        request.set("destination", destination);
    Cbencode_value reply;
    if (!c.request(request, reply))
        return no_engine(c);
    const std::string& result = reply.find("result").string();
    // A torrent that was already open counts as success, so opening the same file twice is no
    // error.
    bool found = result == "added" || result == "already open";
    // An engine that does not say what became of the request is asked
    // whether it holds the torrent now.
    if (result.empty() && !has_torrent(c, hash, found))
        return no_engine(c);
    // Reached with an explicit refusal as well as with an engine that gave no result and does not
    // list the torrent; the reason is printed only if there is one.
    if (!found) {
        const std::string& why = reply.find("error").string();
        std::fprintf(stderr, "zev: the engine refused %s%s%s\n", file.c_str(),
                     why.empty() ? "" : ": ", why.c_str());
        return exit_failed;
    }
    if (json)
        std::printf("{\"hash\": %s}\n", json_string(hex_encode(hash)).c_str());
    else
        std::printf("%s %s\n", hex_encode(hash).c_str(),
                    torrent.find("info").find("name").string().c_str());
    return 0;
}

// Serves the commands that need nothing but a hash: close, pause, unpause and verify-data. It
// looks the torrent up first to name an unknown one, then sends the action. Without --json,
// success prints nothing.
int run_on_hash(Cadmin_client& c, const std::string& command, const std::string& text, bool json) {
    if (!is_hash_text(text))
        return usage_error(command + " needs an info hash of 40 hexadecimal digits");
    std::string hash = hex_decode(text);
    bool found = false;
    if (!has_torrent(c, hash, found))
        return no_engine(c);
    if (!found) {
        std::fprintf(stderr, "zev: no torrent %s\n", text.c_str());
        return exit_failed;
    }
    // Whatever is not named here becomes "unpause torrent". zev_admin lets only known commands
    // through, so a new command sent this way needs its own arm.
    Cbencode_value request = action(command == "close"         ? "close torrent"
                                    : command == "pause"       ? "pause torrent"
                                    : command == "verify-data" ? "recheck torrent"
                                                               : "unpause torrent");
    request.set("hash", hash);
    Cbencode_value reply;
    if (!c.request(request, reply))
        return no_engine(c);
    if (reply.has("error")) {
        std::fprintf(stderr, "zev: %s: %s\n", text.c_str(), reply.find("error").string().c_str());
        return exit_failed;
    }
    if (json)
        std::printf("{\"hash\": %s, \"done\": %s}\n", json_string(text).c_str(),
                    json_string(command).c_str());
    return 0;
}

int run_details(Cadmin_client& c, const std::string& text, bool json) {
    if (!is_hash_text(text))
        return usage_error("details needs an info hash of 40 hexadecimal digits");
    Cbencode_value request = action("get details");
    request.set("hash", hex_decode(text));
    Cbencode_value reply;
    if (!c.request(request, reply))
        return no_engine(c);
    // There is no lookup beforehand: an unknown torrent shows as a reply without a details
    // dictionary, and the engine's error text, if there is one, gives the reason.
    if (reply.find("details").type() != Cbencode_value::vt_dictionary) {
        const std::string& why = reply.find("error").string();
        std::fprintf(stderr, "zev: %s: %s\n", text.c_str(),
                     why.empty() ? "the engine gives no details (an older engine?)" : why.c_str());
        return exit_failed;
    }
    return print_details(reply.find("details"), text, json);
}

// Moves a torrent's data and waits for the engine to finish: the status says
// "moving" until then. Gives up when the copy makes no progress for a minute.
int run_move(Cadmin_client& c, const std::vector<std::string>& args, bool json) {
    if (args.size() != 2 || !is_hash_text(args[0]))
        return usage_error("move needs an info hash of 40 hexadecimal digits and a folder");
    std::string hash = hex_decode(args[0]);
    std::string folder = args[1];
    // The engine may run in another folder, so a relative path is completed with this process's
    // current one before it is sent.
    if (folder.empty() || folder[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here))
            folder = std::string(here) + "/" + folder;
    }
    Cbencode_value request = action("move torrent");
    request.set("hash", hash);
    request.set("folder", folder);
    Cbencode_value reply;
    if (!c.request(request, reply))
        return no_engine(c);
    // "moving" says only that the move has begun. How it ended is learned from the status requests
    // below.
    if (reply.find("result").string() != "moving") {
        const std::string& why = reply.find("error").string();
        std::fprintf(stderr, "zev: not moved%s%s\n", why.empty() ? "" : ": ", why.c_str());
        return exit_failed;
    }
    std::string location;
    // No real progress count is -1, so the first round always counts as progress.
    int64_t last_done = -1;
    int still = 0;
    for (;;) {
        if (!c.request(action("get status"), reply))
            return no_engine(c);
        const Cbencode_value& t = reply.find("files").find(hash);
        location = t.find("location").string();
        if (!t.find("moving").integer())
            break;
        int64_t done = t.find("moved").integer();
        // Counts the rounds in a row without new bytes and starts over at any change. Rounds are
        // 200 ms apart, so going above 300 takes about 60 seconds.
        still = done == last_done ? still + 1 : 0;
        last_done = done;
        if (still > 300) {
            std::fprintf(stderr, "zev: the move makes no progress\n");
            return exit_failed;
        }
        // With no descriptors to watch, poll is simply a sleep of 200 ms.
        poll(nullptr, 0, 200);
    }
    // The end of "moving" does not tell success from failure, but the location does. For the
    // folder /mnt/b, a location of /mnt/b/a.iso begins with it and passes; one still below the old
    // folder does not.
    if (location.compare(0, folder.size(), folder) != 0) {
        std::fprintf(stderr, "zev: not moved: the data stays in %s (the engine's log says why)\n",
                     location.c_str());
        return exit_failed;
    }
    if (json)
        std::printf("{\"hash\": %s, \"location\": %s}\n", json_string(args[0]).c_str(),
                    json_string(location).c_str());
    else
        std::printf("%s\n", location.c_str());
    return 0;
}

} // namespace

// Sorts the arguments, settles all usage errors that need no engine, and only then connects and
// hands over to the command's function. Its return value is the exit code. argv[0] is the
// command's name, not the program's.
int zev_admin(const char* admin, bool json, int argc, char** argv) {
    std::string command = argv[0];
    std::vector<std::string> args;
    std::string destination;
    for (int i = 1; i < argc; i++) {
        // Accepted at any place after the command, and it can only turn JSON on. "--to" is special
        // to "open"; after any other command it stays an ordinary argument and falls to that
        // command's own checks.
        if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else if (command == "open" && std::strcmp(argv[i], "--to") == 0) {
            if (i + 1 >= argc)
                return usage_error("--to needs a folder");
            destination = argv[++i];
        } else
            args.push_back(argv[i]);
    }
    // The engine runs elsewhere: a relative folder is made absolute here.
    if (!destination.empty() && destination[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return usage_error("cannot tell the current folder for --to");
        destination = std::string(cwd) + "/" + destination;
    }
    bool known = command == "options" || command == "set" || command == "status" ||
                 command == "open" || command == "close" || command == "pause" ||
                 command == "unpause" || command == "limit" || command == "move" ||
                 command == "verify-data" || command == "details";
    if (!known)
        return usage_error("unknown command " + command + " (zev --help lists them)");
    if ((command == "options" || command == "status") && !args.empty())
        return usage_error(command + " takes no arguments");
    // Once this has passed, the commands named in neither test have exactly one argument, so
    // args[0] can be used below. "set", "limit" and "move" take other numbers of arguments and
    // check them themselves.
    if (command != "options" && command != "status" && command != "set" && command != "limit" &&
        command != "move" && args.size() != 1)
        return usage_error(command + " needs exactly one argument");

    // A magnet link that cannot be read is reported even when no engine is running.
    if (command == "open" && is_link(args[0]))
        if (int r = check_link(args[0]))
            return r;
    Cadmin_client c;
    if (c.connect(admin))
        return no_engine(c);
    Cbencode_value reply;
    if (command == "options")
        return c.request(action("get options"), reply) ? print_options(reply, json) : no_engine(c);
    if (command == "status") {
        if (!c.request(action("get status"), reply))
            return no_engine(c);
        // The DHT's line (an engine without a DHT gives nothing to show).
        Cbencode_value dht;
        // A failure here is not an error: the status is already in hand and is printed without the
        // DHT's line. The answer is stored in the reply so that print_status gets everything in
        // one value.
        if (c.request(action("get dht"), dht))
            reply.set("dht", dht);
        return print_status(reply, json);
    }
    if (command == "set")
        return run_set(c, args, json);
    if (command == "open")
        return run_open(c, args[0], json, destination);
    if (command == "limit")
        return run_limit(c, args, json);
    if (command == "move")
        return run_move(c, args, json);
    if (command == "details")
        return run_details(c, args[0], json);
    return run_on_hash(c, command, args[0], json);
}
