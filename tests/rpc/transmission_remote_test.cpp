// transmission-remote (Debian's transmission-cli) drives a back end as it
// would a Transmission daemon; the raw protocol's rules through
// rpc_client.py.

#include "engine/engine_helpers.h"
#include "foundation/text.h"
#include "rpc_test_support.h"

using namespace rpc_test;

namespace {

std::string remote(const Crpc_back_end& b, const std::string& args, int& status,
                   const std::string& auth = {}) {
    return run("transmission-remote " + b.address() + (auth.empty() ? "" : " -n '" + auth + "'") +
                   " " + args,
               status);
}

// The line of `-l` for torrent `id`, empty when it is not listed.
std::string list_line(const Crpc_back_end& b, int id, const std::string& auth = {}) {
    int status = 0;
    std::string out = remote(b, "-l", status, auth);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == std::to_string(id) || first == std::to_string(id) + "*")
            return line;
    }
    return {};
}

TEST(RpcRemote, drives_a_back_end_as_a_transmission_daemon) {
    SKIP_WITHOUT_TOOL(have_program("transmission-remote"),
                      "transmission-remote (transmission-cli) is missing");
    Ctemp_dir dir;
    Crpc_back_end b(dir.path);
    ASSERT_TRUE(b.start()) << b.process.output();
    int status = -1;
    std::string out = remote(b, "-l", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Sum:"), std::string::npos) << out;

    // A torrent whose data is already there is checked and seeded in place.
    std::string torrent = dir.path + "/seeded.torrent";
    make_seed(dir.path + "/data", "seeded.bin", 300000, torrent);
    out = remote(b, "-a " + torrent + " -w " + dir.path + "/data", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("success"), std::string::npos) << out;
    EXPECT_TRUE(wait_for([&] { return list_line(b, 1).find("100%") != std::string::npos; }))
        << list_line(b, 1);
    EXPECT_NE(list_line(b, 1).find("seeded.bin"), std::string::npos);
    out = remote(b, "-t 1 -i", status);
    EXPECT_NE(out.find("Location: " + dir.path + "/data"), std::string::npos) << out;

    out = remote(b,
                 "-a 'magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=from-a-link'",
                 status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(list_line(b, 2).find("from-a-link"), std::string::npos) << remote(b, "-l", status);

    remote(b, "-t 1 -S", status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(wait_for([&] { return list_line(b, 1).find("Stopped") != std::string::npos; }))
        << list_line(b, 1);
    remote(b, "-t 1 -s", status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(wait_for([&] {
        std::string l = list_line(b, 1);
        return !l.empty() && l.find("Stopped") == std::string::npos;
    })) << list_line(b, 1);

    // A verify hashes the data where it is again and finds it whole.
    out = remote(b, "-t 1 -v", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(wait_for([&] {
        std::string l = list_line(b, 1);
        return l.find("100%") != std::string::npos && l.find("Verifying") == std::string::npos;
    })) << list_line(b, 1);

    // --move moves the data; the torrent goes on complete from the new folder.
    fs::create_directories(dir.path + "/moved");
    out = remote(b, "-t 1 --move " + dir.path + "/moved", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(wait_for([&] { return fs::exists(dir.path + "/moved/seeded.bin"); }));
    EXPECT_TRUE(wait_for([&] {
        return remote(b, "-t 1 -i", status).find("Location: " + dir.path + "/moved") !=
               std::string::npos;
    })) << remote(b, "-t 1 -i", status);
    EXPECT_TRUE(wait_for([&] { return list_line(b, 1).find("100%") != std::string::npos; }))
        << list_line(b, 1);
    // Pointing a torrent at other data without moving it is refused.
    out = remote(b, "-t 1 --find " + dir.path, status);
    EXPECT_NE(status, 0) << out;

    out = remote(b, "-d 100 -u 50", status);
    EXPECT_EQ(status, 0) << out;
    out = remote(b, "-si", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("RPC version: 17"), std::string::npos) << out;
    EXPECT_NE(out.find("Download speed limit: 100 kB/s"), std::string::npos) << out;
    EXPECT_NE(out.find("Upload speed limit: 50 kB/s"), std::string::npos) << out;
    out = remote(b, "-st", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("CURRENT SESSION"), std::string::npos) << out;
    // The port test is not claimed: the engine asks no outside service.
    out = remote(b, "-pt", status);
    EXPECT_EQ(out.find("Port is open: Yes"), std::string::npos) << out;
    EXPECT_NE(out.find("not supported"), std::string::npos) << out;
    Cadmin_client admin(b.process.admin_port);
    Cbencode_value options = admin.request(action("get options"));
    EXPECT_EQ(options.find("download rate").integer(), 100000);
    EXPECT_EQ(options.find("upload rate").integer(), 50000);
    remote(b, "-D -U", status);
    options = admin.request(action("get options"));
    EXPECT_EQ(options.find("download rate").integer(), 0);
    EXPECT_EQ(options.find("upload rate").integer(), 0);

    out = remote(b, "-t 2 -r", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(wait_for([&] { return list_line(b, 2).empty(); }));
    // Ids stay: the first torrent keeps 1, a new one gets 3.
    EXPECT_NE(list_line(b, 1).find("seeded.bin"), std::string::npos);
    remote(b, "-a 'magnet:?xt=urn:btih:1123456789abcdef0123456789abcdef01234567&dn=third'", status);
    EXPECT_NE(list_line(b, 3).find("third"), std::string::npos) << remote(b, "-l", status);
}

TEST(RpcRemote, needs_the_password_when_one_is_set) {
    SKIP_WITHOUT_TOOL(have_program("transmission-remote"),
                      "transmission-remote (transmission-cli) is missing");
    Ctemp_dir dir;
    std::ofstream(dir.path + "/password") << "open sesame\n";
    Crpc_back_end b(dir.path);
    fs::create_directories(dir.path + "/share");
    setenv("XDG_DATA_HOME", (dir.path + "/share").c_str(), 1);
    bool up = b.start({"--rpc-user", "ali", "--rpc-password-file", dir.path + "/password"});
    unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(up) << b.process.output();
    // The password is not on the command line, nor kept in the clear.
    EXPECT_EQ(read_whole("/proc/" + std::to_string(b.process.pid()) + "/cmdline").find("sesame"),
              std::string::npos);
    int status = -1;
    std::string out = remote(b, "-l", status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("401"), std::string::npos) << out;
    out = remote(b, "-l", status, "ali:open sesame2");
    EXPECT_NE(status, 0) << out;
    std::string torrent = dir.path + "/locked.torrent";
    make_seed(dir.path + "/data", "locked.bin", 50000, torrent);
    out = remote(b, "-a " + torrent + " -w " + dir.path + "/data", status, "ali:open sesame");
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(wait_for(
        [&] { return list_line(b, 1, "ali:open sesame").find("100%") != std::string::npos; }));
    remote(b, "-t 1 -S", status, "ali:open sesame");
    EXPECT_TRUE(wait_for(
        [&] { return list_line(b, 1, "ali:open sesame").find("Stopped") != std::string::npos; }));
    out = remote(b, "-si", status, "ali:open sesame");
    EXPECT_NE(out.find("RPC version: 17"), std::string::npos) << out;
    // Removed with its data: the data goes to the Trash (XDG_DATA_HOME/Trash
    // here), as the desktop program's delete does.
    out = remote(b, "-t 1 --remove-and-delete", status, "ali:open sesame");
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(wait_for([&] { return fs::exists(dir.path + "/share/Trash/files/locked.bin"); }));
    EXPECT_FALSE(fs::exists(dir.path + "/data/locked.bin"));
}

TEST(RpcRemote, refuses_to_listen_elsewhere_without_a_password) {
    Ctemp_dir dir;
    Crpc_back_end b(dir.path);
    EXPECT_FALSE(b.start({"--rpc-bind", "0.0.0.0"}));
    EXPECT_EQ(b.process.exit_status, 2); // refused before the engine starts
    EXPECT_NE(b.process.output().find("only with a password"), std::string::npos)
        << b.process.output();
}

// The rules of the HTTP side, checked raw (rpc_client.py prints each).
class RpcProtocol : public ::testing::TestWithParam<bool> {};

TEST_P(RpcProtocol, raw_checks) {
    SKIP_WITHOUT_TOOL(have_program("python3"), "python3 is missing");
    bool with_password = GetParam();
    Ctemp_dir dir;
    std::string torrent = dir.path + "/raw.torrent";
    // Two files, so that file choices have something to choose.
    Cbencode_value m = make_metainfo("raw", 100000);
    Cbencode_value info = m.find("info");
    Cbencode_value files(Cbencode_value::vt_list);
    for (const char* name : {"a.bin", "b.bin"}) {
        Cbencode_value f(Cbencode_value::vt_dictionary);
        Cbencode_value path(Cbencode_value::vt_list);
        path.append(name);
        f.set("path", path);
        f.set("length", int64_t{50000});
        files.append(f);
    }
    Cbencode_value multi(Cbencode_value::vt_dictionary);
    multi.set("name", "raw");
    multi.set("piece length", info.find("piece length"));
    multi.set("pieces", info.find("pieces"));
    multi.set("files", files);
    m.set("info", multi);
    m.encode().write_file(torrent);
    Crpc_back_end b(dir.path);
    // The password through the environment this time.
    if (with_password)
        setenv("HARVANE_RPC_PASSWORD", "pass word", 1);
    bool up = b.start(with_password ? std::vector<std::string>{"--rpc-user", "bob"}
                                    : std::vector<std::string>{});
    unsetenv("HARVANE_RPC_PASSWORD");
    ASSERT_TRUE(up) << b.process.output();
    int status = -1;
    std::string out =
        run("python3 " HARVANE_SOURCE_DIR "/tests/rpc/rpc_client.py check 127.0.0.1 " +
                std::to_string(b.port) + " " + torrent + (with_password ? " bob 'pass word'" : ""),
            status, 300);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("all passed"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Password, RpcProtocol, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "with_password" : "without"; });

} // namespace
