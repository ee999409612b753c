// zev_client_back_end: the engine without a window. Runs until SIGINT or
// SIGTERM, then stops the engine cleanly (the state is saved).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/server.h"
#include "foundation/rate_limit.h"
#include "foundation/socket.h"
#include "rpc/rpc_auth.h"
#include "rpc/rpc_server.h"

namespace {

// Goes to stdout for --help and is appended to several error messages. The option names are
// spelled again in main's chain of comparisons, so an option added there needs its lines here.
const char usage[] =
    "Usage: zev_client_back_end [OPTIONS]\n"
    "Runs the Harvane engine without a window until SIGINT or SIGTERM.\n"
    "\n"
    "  --dir DIR             engine folder (state.bin, trackers.bin); default .\n"
    "  --admin-port N        admin port on 127.0.0.1 (default 6879)\n"
    "  --peer-port N         peer port (default 6881)\n"
    "  --tracker-port N      built-in UDP tracker port (default 2710)\n"
    "  --dht-port N          DHT port (UDP; default the peer port, 0 turns the DHT off)\n"
    "  --dht-bootstrap HOST:PORT,...\n"
    "                        DHT nodes to join through (default the public routers;\n"
    "                        none with HARVANE_LOCAL_ONLY=1)\n"
    "  --upload-rate N       upload limit in bytes per second, 0 for none\n"
    "  --download-rate N     download limit in bytes per second, 0 for none\n"
    "  --upload-slots N      upload slots (default 8)\n"
    "  --seeding-ratio N     pause a complete torrent once it uploaded N times its size\n"
    "  --peer-limit N        most peer links over all torrents (default 500),\n"
    "                        0 for none\n"
    "  --peer-limit-per-torrent N\n"
    "                        most peer links of one torrent (default 100), 0 for none\n"
    "  --encryption plain|prefer|require\n"
    "                        peer links: plain first (encrypted when the peer drops\n"
    "                        a plain one), encrypted first (default), or only\n"
    "                        encrypted ones, both ways\n"
    "  --public-ip ADDRESS   public IPv4 or IPv6 address given to trackers, peers\n"
    "                        and in links\n"
    "  --bind ADDRESS        IPv4 or IPv6 address for the peer and tracker ports\n"
    "                        and outgoing connections (default all of both)\n"
    "  --lsd on|off          local discovery of peers on the local network (default on)\n"
    "  --port-mapping on|off forward the peer port on the router with UPnP and\n"
    "                        NAT-PMP (default on)\n"
    "  --rpc-port[=N]        the remote control: Transmission's RPC protocol and a\n"
    "                        web page over HTTP (N defaults to 9091)\n"
    "  --rpc-bind ADDRESS    its address (default 127.0.0.1); any other needs a\n"
    "                        password\n"
    "  --rpc-user NAME       its user name\n"
    "  --rpc-password-file FILE\n"
    "                        its password: the file's first line (or the\n"
    "                        environment variable HARVANE_RPC_PASSWORD)\n"
    "  --rpc-password TEXT   the same on the command line, where every user of the\n"
    "                        machine can read it (ps): prefer the file\n"
    "  --rpc-host NAME       one more host name a browser may use (repeatable)\n"
    "  --help, --version\n"
    "\n"
    "Writes its process id to zev_client_back_end.pid in the current folder.\n";

// Accepts a whole decimal number that fits 32 bits and leaves `value` alone otherwise, which
// --rpc-port relies on to keep its default. "80x" fails on the character left over, "" because no
// digit was read, and "3000000000" on the range check, which is needed where long has 64 bits.
bool number_of(const char* text, int& value) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Returns 2 so that main can report and leave in one statement; a start that fails later ends with
// 1 instead.
int fail(const std::string& message) {
    std::fprintf(stderr, "zev_client_back_end: %s\n", message.c_str());
    return 2;
}

// Makes every folder of `path` that does not exist yet.
void make_folders(const std::string& path) {
    // Starting at 1 skips a leading slash. For "a/b" it makes "a" at i = 1 and "a/b" at i = 3, the
    // length, which is tested first so that no character past the end is looked at. A folder that
    // is already there just makes mkdir fail, and that result is ignored.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
    }
}

// Prints the level 0 alerts of the engine after the first `told` ones, and
// counts them in `told`.
void print_engine_failures(Cserver& server, size_t& told) {
    // `seen` numbers the level 0 alerts of this pass; the test on the level comes first, so others
    // are not counted. With told = 2 and three such alerts, the first two are skipped, the third
    // is printed and told becomes 3. This counts by position, so it needs the alerts in the same
    // order on each call.
    size_t seen = 0;
    for (const Calert& a : server.alerts()) {
        if (a.level() != 0 || seen++ < told)
            continue;
        std::fprintf(stderr, "zev_client_back_end: %s\n", a.message().c_str());
        told++;
    }
    std::fflush(stderr);
}

// The first line of `path`, without its line end; empty or why not.
std::string read_password_file(const std::string& path, std::string& password) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return "cannot read the password file " + path + ": " + std::strerror(errno);
    char line[4096];
    // Reads at most 4095 characters. A file with no bytes gives a null result, while a file whose
    // first line is blank is caught after the line end is stripped.
    bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!read)
        return "the password file " + path + " is empty";
    password = line;
    // Carriage returns go too, so a file saved with Windows line ends gives the same password.
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
    if (password.empty())
        return "the password file " + path + " is empty";
    return {};
}

} // namespace

// Works in a fixed order: read the options, check the remote control's settings, block the stop
// signals, start the engine on its own thread, wait for it to be up, start the remote control,
// then wait for a signal or the engine's end. Mistakes in the options return before any folder,
// file or thread is made.
int main(int argc, char** argv) {
    Cserver server;
    std::string dir = ".";
    bool rpc = false;
    Crpc_settings rpc_settings;
    std::string rpc_password;
    bool rpc_password_given = false;
    // Read before the arguments, so a password option on the command line replaces it. A variable
    // that is set but empty counts as no password.
    if (const char* p = std::getenv("HARVANE_RPC_PASSWORD"); p && *p) {
        rpc_password = p;
        rpc_password_given = true;
    }
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Handled before the check for a missing value, because here the number may be left out.
        // "--rpc-port" has 10 characters, so in "--rpc-port=9092" the number starts at offset 11;
        // "--rpc-port=" with nothing after it is refused.
        if (a == "--rpc-port" || a.compare(0, 11, "--rpc-port=") == 0) {
            rpc = true;
            if (a.size() > 10 && !number_of(a.c_str() + 11, rpc_settings.port))
                return fail("--rpc-port needs a number, not " + a.substr(11));
            // "--rpc-port 9092" as well: no other argument is a bare number.
            if (a.size() == 10 && i + 1 < argc && number_of(argv[i + 1], rpc_settings.port))
                i++;
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("zev_client_back_end %s\n", HARVANE_VERSION);
            return 0;
        }
        // From here on each option takes one value, so a last argument without one is an error
        // whatever its name.
        if (i + 1 >= argc)
            return fail("unknown option or missing value: " + a + "\n" + usage);
        const char* v = argv[++i];
        int n = 0;
        // Tried on every value, but looked at only further down the chain. Options that take text
        // must stand above the `!numeric` test, and options that take a plain number below it.
        bool numeric = number_of(v, n);
        if (a == "--dir")
            dir = v;
        else if (a == "--dht-bootstrap")
            server.dht_bootstrap(v);
        else if (a == "--rpc-bind")
            rpc_settings.bind = v;
        else if (a == "--rpc-user")
            rpc_settings.user = v;
        else if (a == "--rpc-host")
            rpc_settings.host_names.push_back(v);
        else if (a == "--rpc-password") {
            rpc_password = v;
            rpc_password_given = true;
        } else if (a == "--rpc-password-file") {
            if (std::string problem = read_password_file(v, rpc_password); !problem.empty())
                return fail(problem);
            rpc_password_given = true;
        } else if (a == "--download-rate") {
            // Stands above the numeric test so that the rate parser decides what is valid and
            // words the refusal itself.
            int64_t rate = 0;
            if (std::string problem = parse_rate_limit(v, rate); !problem.empty())
                return fail(a + " " + problem + "\n" + usage);
            server.download_rate(static_cast<int>(rate));
        } else if (a == "--public-ip" || a == "--bind") {
            auto address = Cnet_address::parse_address(v);
            if (!address)
                return fail(a + " needs an IPv4 or IPv6 address (such as 192.0.2.1 or " +
                            "2001:db8::1), not " + v);
            if (a == "--bind")
                server.bind_address(*address);
            else
                server.public_address(*address);
        } else if (a == "--lsd" || a == "--port-mapping") {
            if (std::string(v) != "on" && std::string(v) != "off")
                return fail(a + " needs on or off, not " + v);
            if (a == "--lsd")
                server.local_discovery(std::string(v) == "on");
            else
                server.port_mapping(std::string(v) == "on");
        } else if (a == "--encryption") {
            // A negative result means the name is not one of the three modes.
            if (encryption_from_name(v) < 0)
                return fail(a + " is plain, prefer or require, not " + std::string(v));
            server.encryption(encryption_from_name(v));
        } else if (!numeric)
            return fail(a + " needs a number, not " + v);
        else if (a == "--admin-port")
            server.admin_port(n);
        else if (a == "--peer-port")
            server.peer_port(n);
        else if (a == "--tracker-port")
            server.tracker_port(n);
        else if (a == "--dht-port")
            server.dht_port(n);
        else if (a == "--upload-rate")
            server.upload_rate(n);
        else if (a == "--upload-slots")
            server.upload_slots(n);
        else if (a == "--seeding-ratio")
            server.seeding_ratio(n);
        else if (a == "--peer-limit")
            server.peer_limit(n);
        else if (a == "--peer-limit-per-torrent")
            server.peer_limit_per_torrent(n);
        else
            return fail("unknown option " + a + "\n" + usage);
    }
    // Only a salted hash of the password stays in memory.
    if (rpc_password_given) {
        rpc_settings.password_record = make_password_record(rpc_password);
        std::fill(rpc_password.begin(), rpc_password.end(), '\0');
        // An empty record means the hashing failed. The start is refused, since going on would
        // drop the password the user asked for.
        if (rpc_settings.password_record.empty())
            return fail("cannot hash the remote control's password");
    }
    // A user name alone is refused only when the remote control is on; without --rpc-port it has
    // no effect.
    if (rpc && !rpc_settings.user.empty() && !rpc_password_given)
        return fail("--rpc-user needs a password (--rpc-password-file or HARVANE_RPC_PASSWORD)");
    if (rpc)
        if (std::string problem = Crpc_server::check(rpc_settings); !problem.empty())
            return fail(problem);
    // Strips trailing slashes but keeps a lone "/", so "data//" becomes "data" and the root folder
    // stays itself.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    make_folders(dir);
    server.dir(dir);

    // SIGINT and SIGTERM are taken by sigtimedwait below, in this thread only.
    sigset_t stop_signals;
    // Blocked before the engine thread is created, because a new thread inherits the mask.
    // sigtimedwait needs the signals blocked as well: otherwise their default action would end the
    // process before the engine could save.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A write to a connection the other side closed then returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Written to the current folder, not to --dir. If it cannot be opened, the engine starts
    // without it.
    if (FILE* f = std::fopen("zev_client_back_end.pid", "w")) {
        std::fprintf(f, "%d\n", static_cast<int>(getpid()));
        std::fclose(f);
    }

    int result = 0;
    // The engine thread writes `result`, so it may be read only after join.
    std::thread engine([&] { result = server.run(); });
    // A stop signal ends a start at any point: the engine stops loading and
    // shuts down without saving a list it did not load whole.
    bool stopped = false;
    // A wait of 10 ms that ends without a signal returns -1, which matches neither signal, and the
    // loop looks at the engine's state again.
    timespec start_tick{0, 10 * 1000 * 1000};
    while (!server.running() && !server.ended()) {
        int s = sigtimedwait(&stop_signals, nullptr, &start_tick);
        if (s == SIGINT || s == SIGTERM) {
            server.stop();
            stopped = true;
            break;
        }
    }
    // Shared by the calls below, so a failure already printed during the start is not repeated at
    // the end.
    size_t told = 0;
    // Joins first, so the alerts and the result are final. A start the user stopped returns the
    // engine's own result; a start that ended by itself returns 1.
    if (stopped || !server.running()) {
        engine.join();
        print_engine_failures(server, told);
        unlink("zev_client_back_end.pid");
        return stopped ? result : 1;
    }
    // What the start found wrong (a damaged state.bin kept aside) is said
    // here as well as in the engine's alerts.
    print_engine_failures(server, told);
    std::printf("zev_client_back_end %s: engine folder %s\n", HARVANE_VERSION, dir.c_str());
    std::printf("admin port %d (127.0.0.1), peer port %d, tracker port %d\n",
                server.bound_admin_port(), server.bound_peer_port(), server.bound_tracker_port());
    // Built even without --rpc-port, which lets the stop call at the end stand without a
    // condition. It refers to the engine and is declared after it, so it is destroyed first.
    Crpc_server rpc_server(server);
    if (rpc) {
        if (std::string problem = rpc_server.start(rpc_settings); !problem.empty()) {
            std::fprintf(stderr, "zev_client_back_end: %s\n", problem.c_str());
            // The engine is already running here. It has to be stopped and joined before
            // returning, because destroying a thread that is still joinable terminates the
            // program.
            server.stop();
            engine.join();
            unlink("zev_client_back_end.pid");
            return 1;
        }
        std::printf("remote control port %d (%s), http://%s:%d/\n", rpc_server.bound_port(),
                    rpc_settings.bind.c_str(),
                    rpc_settings.bind.find(':') == std::string::npos
                        ? rpc_settings.bind.c_str()
                        : ("[" + rpc_settings.bind + "]").c_str(),
                    rpc_server.bound_port());
    }
    // Output to a pipe or a file is buffered, so a program that waits for these lines would not
    // see them until the end.
    std::fflush(stdout);

    timespec tick{0, 200 * 1000 * 1000};
    // Wakes every 200 ms to notice an engine that ended without a signal.
    while (!server.ended()) {
        int s = sigtimedwait(&stop_signals, nullptr, &tick);
        if (s == SIGINT || s == SIGTERM) {
            server.stop();
            break;
        }
    }
    // The remote control is stopped before the join, while the engine object it refers to still
    // exists.
    rpc_server.stop();
    engine.join();
    print_engine_failures(server, told);
    return result;
}
