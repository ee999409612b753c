// zev verify: runs the engine's hashing check pass over data on disk and
// tells what of the torrent it holds.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "foundation/alert.h"
#include "foundation/text.h"
#include "torrent/torrent.h"
#include "torrent_command.h"
#include "torrent_output.h"

using namespace zev_output;

namespace {

const char verify_usage[] =
    "Usage: zev verify FILE.torrent LOCATION [--threads N] [--json]\n"
    "Hashes the data at LOCATION (the file of a single-file torrent, else the\n"
    "torrent's folder) and shows the pieces held, the bytes left and each\n"
    "file's bytes left. One thread reads the data in order; N threads hash it\n"
    "(default: one per core).\n"
    "Exit status: 0 complete, 1 not complete, 2 error.\n";

int held_pieces(const Ctorrent& t) {
    int n = 0;
    for (const Ctorrent_piece& p : t.pieces)
        n += p.valid;
    return n;
}

void print_text(const Ctorrent& t, const std::string& name) {
    std::printf("pieces: %d/%d\n", held_pieces(t), t.piece_count());
    std::printf("left:   %lld of %lld bytes\n", static_cast<long long>(t.left),
                static_cast<long long>(t.size));
    std::printf("files (bytes left, size, path):\n");
    for (const Ctorrent_file& f : t.files)
        std::printf("  %14lld %14lld  %s\n", static_cast<long long>(f.left),
                    static_cast<long long>(f.size), printable(shown_path(name, f.path)).c_str());
}

void print_json(const Ctorrent& t, const std::string& name) {
    std::string out = "{\"info_hash\":" + json_string(hex_encode(t.info_hash)) +
                      ",\"pieces_held\":" + std::to_string(held_pieces(t)) +
                      ",\"pieces\":" + std::to_string(t.piece_count()) +
                      ",\"left\":" + std::to_string(t.left) +
                      ",\"size\":" + std::to_string(t.size) +
                      ",\"complete\":" + (t.left == 0 ? "true" : "false") + ",\"files\":[";
    for (size_t i = 0; i < t.files.size(); i++) {
        const Ctorrent_file& f = t.files[i];
        out += (i ? ",{" : "{") + std::string("\"path\":") + json_string(shown_path(name, f.path)) +
               ",\"size\":" + std::to_string(f.size) + ",\"left\":" + std::to_string(f.left) + "}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
}

} // namespace

int zev_verify(int argc, char** argv) {
    bool json = false;
    std::vector<std::string> args;
    // --threads is this command's own; the rest are shared with zev info.
    int threads = 0;
    std::vector<char*> rest;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (i > 0 && (a == "--threads" || a.rfind("--threads=", 0) == 0)) {
            std::string value = a.size() > 9 ? a.substr(10) : (i + 1 < argc ? argv[++i] : "");
            char* end = nullptr;
            long n = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
            if (n < 1 || n > 1024 || *end) {
                std::fprintf(stderr, "zev verify: --threads wants a number from 1 to 1024\n%s",
                             verify_usage);
                return 2;
            }
            threads = static_cast<int>(n);
            continue;
        }
        rest.push_back(argv[i]);
    }
    if (int status = read_torrent_command_args(
            "verify", verify_usage, static_cast<int>(rest.size()), rest.data(), 2, json, args);
        status >= 0)
        return status;
    if (threads)
        Cpiece_hasher::set_pool_size(threads);
    Ctorrent t;
    if (int status = load_torrent("verify", args[0], t, 2))
        return status;
    std::string location = args[1];
    while (location.size() > 1 && location.back() == '/')
        location.pop_back();
    struct stat st;
    if (::stat(location.c_str(), &st) != 0) {
        std::fprintf(stderr, "zev verify: %s does not exist\n", location.c_str());
        return 2;
    }
    bool single = t.files.size() == 1 && t.files[0].path.empty();
    if (single == S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "zev verify: %s must be %s\n", location.c_str(),
                     single ? "the torrent's file" : "the torrent's folder");
        return 2;
    }

    std::string name = t.location;
    // The same hashing pass the engine runs for a newly opened torrent.
    t.check_on_open = true;
    t.open_storage(location);
    // No other torrent needs the workers: the pass takes them all.
    if (t.checker)
        t.checker->threads = threads ? threads : Cpiece_hasher::pool_size();
    bool progress = ::isatty(2);
    int32_t shown = 0;
    while (t.check_round()) {
        t.checker->wait(200);
        int32_t now = now_seconds();
        if (progress && now != shown && t.checker) {
            shown = now;
            int done = t.checker->piece;
            std::fprintf(stderr, "\rverifying: %3d%% (%d/%d pieces)",
                         static_cast<int>(100LL * done / std::max(1, t.piece_count())), done,
                         t.piece_count());
        }
    }
    if (progress && shown)
        std::fputs("\r\033[K", stderr);

    if (json)
        print_json(t, name);
    else
        print_text(t, name);
    return t.left == 0 ? 0 : 1;
}
