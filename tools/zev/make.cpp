// zev make: makes a .torrent file from files and folders by the same rules as
// the make-torrent dialog.

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "foundation/text.h"
#include "torrent/make_torrent.h"

namespace {

const char make_usage[] =
    "Usage: zev make [--merkle] [--tracker URL] [--trackers \"URL URL ...\"] [--name NAME]\n"
    "                [--piece-size auto|SIZE] [--private] [--comment TEXT] [--source TEXT]\n"
    "                [--web-seed URL]... [--threads N] [--json] -o OUT.torrent PATH...\n"
    "Makes a torrent of the files and folders given and prints its info hash.\n"
    "SIZE is a power of two from 16K to 16M (a count of bytes, or with K, KiB, M, MiB).\n";

std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            out += e;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A progress line on the terminal, rewritten when the percentage changes.
class Cprogress_line {
public:
    explicit Cprogress_line(bool shown) : shown_(shown) {}

    bool update(int64_t hashed, int64_t total) {
        if (!shown_ || total <= 0)
            return true;
        int percent = static_cast<int>(hashed * 100 / total);
        if (percent != percent_) {
            percent_ = percent;
            std::fprintf(stderr, "\rHashing %3d%% (%s of %s bytes)", percent,
                         number_text(hashed).c_str(), number_text(total).c_str());
            std::fflush(stderr);
        }
        return true;
    }

    void finish() {
        if (shown_ && percent_ >= 0)
            std::fputs("\r\033[K", stderr);
    }

private:
    bool shown_;
    int percent_ = -1;
};

// Ctrl-C while hashing cancels the maker, which then removes its temporary
// file; a second Ctrl-C ends the process at once.
volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) {
    interrupted = 1;
}

void catch_interrupts() {
    struct sigaction sa = {};
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int usage_error(const char* what) {
    std::fprintf(stderr, "zev make: %s\n%s", what, make_usage);
    return 2;
}

} // namespace

int zev_make(int argc, char** argv) {
    Cmake_torrent_options options;
    options.refuse_unreadable = true;
    bool json = false;
    bool tracker_given = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(make_usage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("zev %s\n", HARVANE_VERSION);
            return 0;
        } else if (a == "--merkle") {
            options.merkle = true;
        } else if (a == "--piece-size" && has_value) {
            int64_t length = parse_piece_length(argv[++i]);
            if (length < 0)
                return usage_error(("--piece-size wants \"auto\" or a power of two from 16K to "
                                    "16M, not \"" +
                                    std::string(argv[i]) + "\"")
                                       .c_str());
            options.piece_length = length;
        } else if (a == "--private") {
            options.private_torrent = true;
        } else if (a == "--comment" && has_value) {
            options.comment = argv[++i];
        } else if (a == "--source" && has_value) {
            options.source = argv[++i];
        } else if (a == "--web-seed" && has_value) {
            std::string url = argv[++i];
            if (!make_torrent_web_seed_ok(url))
                return usage_error(
                    ("--web-seed wants an http:// or https:// URL, not \"" + url + "\"").c_str());
            options.web_seeds.push_back(url);
        } else if (a == "--json") {
            json = true;
        } else if (a == "--tracker" && has_value) {
            if (tracker_given)
                return usage_error("--tracker given twice (use --trackers for more URLs)");
            tracker_given = true;
            options.tracker = argv[++i];
        } else if (a == "--trackers" && has_value) {
            if (!options.trackers.empty())
                options.trackers += ' ';
            options.trackers += argv[++i];
        } else if (a == "--name" && has_value) {
            options.name = argv[++i];
        } else if (a == "--threads" && has_value) {
            char* end;
            long n = std::strtol(argv[++i], &end, 10);
            if (*end || n < 1 || n > 1024)
                return usage_error("--threads wants a number from 1 to 1024");
            options.threads = static_cast<int>(n);
        } else if (a == "-o" && has_value) {
            options.output = argv[++i];
        } else if (a == "--") {
            for (i++; i < argc; i++)
                options.paths.push_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error(("unknown option or missing value: " + a).c_str());
        } else {
            options.paths.push_back(a);
        }
    }
    if (options.output.empty())
        return usage_error("no output file (-o OUT.torrent)");
    if (options.paths.empty())
        return usage_error("no files or folders to make the torrent of");

    Cprogress_line line(isatty(STDERR_FILENO));
    catch_interrupts();
    Cmake_torrent_result r = make_torrent(options, [&](int64_t hashed, int64_t total) {
        return line.update(hashed, total) && !interrupted;
    });
    line.finish();
    if (r.status == make_torrent_status::cancelled) {
        std::fputs("zev make: interrupted; nothing written\n", stderr);
        return 130;
    }
    for (const std::string& path : r.left_out)
        std::fprintf(stderr, "zev make: left out %s (could not be read)\n", path.c_str());
    if (!r.ok()) {
        std::fprintf(stderr, "zev make: %s\n", r.message.c_str());
        return 1;
    }
    std::string hash = hex_encode(r.info_hash);
    if (json) {
        std::printf(
            "{\"info_hash\":\"%s\",\"output\":%s,\"name\":%s,\"files\":%d,\"size\":%lld,"
            "\"piece_length\":%lld,\"pieces\":%lld,\"private\":%s,\"merkle\":%s,\"gzip\":%s}\n",
            hash.c_str(), json_text(options.output).c_str(), json_text(r.name).c_str(),
            r.file_count, static_cast<long long>(r.size), static_cast<long long>(r.piece_length),
            static_cast<long long>(make_torrent_piece_count(r.size, r.piece_length)),
            options.private_torrent ? "true" : "false", options.merkle ? "true" : "false",
            r.gzipped ? "true" : "false");
    } else {
        std::printf("%s\n", hash.c_str());
        if (isatty(STDERR_FILENO))
            std::fprintf(stderr, "%s: \"%s\", %d file%s, %s bytes, pieces of %s bytes%s\n",
                         options.output.c_str(), r.name.c_str(), r.file_count,
                         r.file_count == 1 ? "" : "s", number_text(r.size).c_str(),
                         number_text(r.piece_length).c_str(), r.gzipped ? ", gzip" : "");
    }
    return 0;
}
