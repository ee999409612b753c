/*
 * Reads the options that stand before the command name, then passes the rest of the command line
 * to one handler and returns its exit status. The names info, verify and make are matched here;
 * any other word goes to zev_admin with the admin address, so a new local command has to be tested
 * before that last call. A leading --json reaches the local handlers as an extra argument at the
 * end, and zev_admin as a bool.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// Goes to stdout for --help and to stderr after a usage error. The default address is written both
// here and in main, so change them together.
const char usage[] = "Usage: zev [--admin HOST:PORT] [--json] COMMAND [ARGS]\n"
                     "\n"
                     "Local commands:\n"
                     "  info FILE.torrent [--json]         show a torrent's metainfo\n"
                     "  verify FILE.torrent LOCATION [--threads N] [--json]\n"
                     "                                     check data on disk against a torrent\n"
                     "  make [--merkle] [--tracker URL] [--trackers \"URL ...\"] [--name NAME]\n"
                     "       [--piece-size SIZE] [--private] [--comment TEXT] [--source TEXT]\n"
                     "       [--web-seed URL]... -o OUT.torrent PATH...\n"
                     "                                     make a torrent\n"
                     "\n"
                     "Engine commands (over the admin port, default 127.0.0.1:6879):\n"
                     "  options                            show the engine's options\n"
                     "  set KEY=VALUE...                   change options (upload-rate=..., ...)\n"
                     "  status                             list the torrents\n"
                     "  open FILE.torrent [--to DIR]       open a torrent; with --to its data\n"
                     "                                     is in DIR (seeded in place if there)\n"
                     "  open 'magnet:?xt=urn:btih:...'     open a magnet (or zevp://) link;\n"
                     "                                     prints the info hash\n"
                     "  close HASH | pause HASH | unpause HASH\n"
                     "  verify-data HASH                   hash an open torrent's data again\n"
                     "  details HASH                       a torrent's pieces, dates and trackers\n"
                     "  limit HASH [upload-rate=N] [download-rate=N]\n"
                     "                                     a torrent's own limits, bytes/s\n"
                     "  move HASH FOLDER                   move a torrent's data into FOLDER\n"
                     "\n"
                     "  --help, --version\n";

} // namespace

int main(int argc, char** argv) {
    const char* admin = "127.0.0.1:6879";
    bool json = false;
    int i = 1;
    // Stops at the first argument that does not begin with a dash and leaves i on the command
    // name; later options belong to the command.
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("zev %s\n", HARVANE_VERSION);
            return 0;
        }
        // An --admin with no value after it fails its test and ends up as an unknown option. With
        // a value, the extra ++i steps over it so that it is not taken for the command.
        if (a == "--json")
            json = true;
        else if (a == "--admin" && i + 1 < argc)
            admin = argv[++i];
        else {
            std::fprintf(stderr, "zev: unknown option %s\n%s", argv[i], usage);
            return 2;
        }
    }
    if (i >= argc) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The copy starts at the command name, so handlers find it in argv[0]. For "zev --json info
    // a.torrent" it becomes info, a.torrent, --json and a null pointer, with n = 3.
    std::vector<char*> rest(argv + i, argv + argc);
    // The added argument is a string literal behind a const_cast, so handlers must not write to
    // their arguments.
    if (json)
        rest.push_back(const_cast<char*>("--json"));
    // Keeps the rule of main that argv[argc] is null; n leaves this entry out.
    rest.push_back(nullptr);
    int n = static_cast<int>(rest.size()) - 1;
    std::string command = argv[i];
    if (command == "info")
        return zev_info(n, rest.data());
    if (command == "verify")
        return zev_verify(n, rest.data());
    if (command == "make")
        return zev_make(n, rest.data());
    // Gets the original arguments, without an added --json, since the flag is passed separately.
    return zev_admin(admin, json, argc - i, argv + i);
}
