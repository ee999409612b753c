// zev info: shows what a .torrent file holds.

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "foundation/text.h"
#include "torrent/torrent.h"
#include "torrent_command.h"
#include "torrent_output.h"

using namespace zev_output;

namespace {

const char info_usage[] = "Usage: zev info FILE.torrent [--json]\n"
                          "Shows a torrent's name, info hash, size, pieces, trackers and files.\n"
                          "Exit status: 0 valid, 1 refused, 2 error.\n";

void print_text(const Ctorrent& t) {
    std::printf("name:         %s\n", printable(t.location).c_str());
    std::printf("info hash:    %s\n", hex_encode(t.info_hash).c_str());
    std::printf("size:         %lld (%s)\n", static_cast<long long>(t.size),
                size_text(t.size).c_str());
    std::printf("piece length: %lld\n", static_cast<long long>(t.piece_size));
    std::printf("pieces:       %d\n", t.piece_count());
    std::printf("merkle:       %s\n", t.merkle ? "yes" : "no");
    std::printf("trackers:\n");
    // Empty entries can occur in the tracker list and are skipped here, as in the JSON form.
    for (const std::string& url : t.trackers)
        if (!url.empty())
            std::printf("  %s\n", printable(url).c_str());
    std::printf("files:\n");
    for (const Ctorrent_file& f : t.files)
        std::printf("  %14lld  %s\n", static_cast<long long>(f.size),
                    printable(shown_path(t.location, f.path)).c_str());
}

// Sizes are plain byte counts, without the readable form that print_text adds. The result goes out
// through fputs, so a percent sign in a name or path is not taken as a format.
void print_json(const Ctorrent& t) {
    std::string out = "{\"name\":" + json_string(t.location) +
                      ",\"info_hash\":" + json_string(hex_encode(t.info_hash)) +
                      ",\"size\":" + std::to_string(t.size) +
                      ",\"piece_length\":" + std::to_string(t.piece_size) +
                      ",\"pieces\":" + std::to_string(t.piece_count()) +
                      ",\"merkle\":" + (t.merkle ? "true" : "false") + ",\"trackers\":[";
    // A flag is needed instead of the index because empty URLs are skipped: for the list "", "a"
    // an index test would put a comma before the first URL written.
    bool first = true;
    for (const std::string& url : t.trackers) {
        if (url.empty())
            continue;
        out += (first ? "" : ",") + json_string(url);
        first = false;
    }
    out += "],\"files\":[";
    for (size_t i = 0; i < t.files.size(); i++) {
        const Ctorrent_file& f = t.files[i];
        // The std::string is needed because two character pointers cannot be added with +.
        out += (i ? ",{" : "{") + std::string("\"path\":") +
               json_string(shown_path(t.location, f.path)) + ",\"size\":" + std::to_string(f.size) +
               "}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
}

} // namespace

int zev_info(int argc, char** argv) {
    bool json = false;
    std::vector<std::string> args;
    // A negative status means carry on; 0 or more ends the command with that status. args[0] is
    // read below without a size check, so a negative status must also mean that the file name is
    // in args.
    if (int status = read_torrent_command_args("info", info_usage, argc, argv, 1, json, args);
        status >= 0)
        return status;
    Ctorrent t;
    // The test differs from the one above: here 0 means the torrent was loaded, and any other
    // value becomes the exit status before anything is printed.
    if (int status = load_torrent("info", args[0], t, 1))
        return status;
    if (json)
        print_json(t);
    else
        print_text(t);
    return 0;
}
