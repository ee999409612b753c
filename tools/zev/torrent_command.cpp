#include "torrent_command.h"

#include <cstdio>

#include "foundation/buffer.h"
#include "torrent/torrent.h"

int read_torrent_command_args(const char* command, const char* usage, int argc, char** argv,
                              size_t count, bool& json, std::vector<std::string>& args) {
    json = false;
    args.clear();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("zev %s\n", HARVANE_VERSION);
            return 0;
        }
        if (a == "--json")
            json = true;
        else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "zev %s: unknown option %s\n%s", command, a.c_str(), usage);
            return 2;
        } else
            args.push_back(a);
    }
    if (args.size() != count) {
        std::fputs(usage, stderr);
        return 2;
    }
    return -1;
}

int load_torrent(const char* command, const std::string& file, Ctorrent& t, int refused_status) {
    Cbuffer bytes;
    if (bytes.read_file(file)) {
        std::fprintf(stderr, "zev %s: cannot read %s\n", command, file.c_str());
        return 2;
    }
    metainfo_error e = t.parse_metainfo(bytes);
    if (e != metainfo_error::none) {
        std::fprintf(stderr, "zev %s: %s: refused: %s\n", command, file.c_str(),
                     std::string(metainfo_error_text(e)).c_str());
        return refused_status;
    }
    return 0;
}
