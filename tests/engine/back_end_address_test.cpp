// The back end's address options: IPv4 and IPv6 addresses are taken, others
// refused with a message that says what is wanted.
#include <sys/wait.h>

#include "back_end_process.h"
#include "tests/needs_tool.h"

using namespace engine_test;

namespace {

TEST(BackEnd, bind_and_public_address_take_either_family_and_refuse_others) {
    SKIP_WITHOUT_TOOL(fs::exists(back_end_binary()), "zev_client_back_end is not built");
    for (const char* bad : {"1.2.3", "2001:db8::zz", "host.example", "[::1]:80", ""}) {
        for (const char* option : {"--bind", "--public-ip"}) {
            SCOPED_TRACE(std::string(option) + " " + bad);
            Ctemp_dir dir;
            std::string command = back_end_binary() + " --dir " + dir.path + " " + option + " '" +
                                  bad + "' 2>" + dir.path + "/err.txt";
            int status = std::system(command.c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
            std::ifstream f(dir.path + "/err.txt");
            std::stringstream text;
            text << f.rdbuf();
            EXPECT_NE(text.str().find(std::string(option) + " needs an IPv4 or IPv6 address"),
                      std::string::npos)
                << text.str();
        }
    }
    // IPv6 ones start the engine; the admin port answers as ever on 127.0.0.1.
    for (std::vector<std::string> good : {std::vector<std::string>{"--public-ip", "2001:db8::1"},
                                          std::vector<std::string>{"--bind", "::1"}}) {
        SCOPED_TRACE(good[0] + " " + good[1]);
        Ctemp_dir dir;
        Cback_end b(dir.path);
        Csocket probe;
        probe.open_family(AF_INET6, SOCK_STREAM, true);
        if (good[0] == "--bind" && (probe < 0 || probe.bind(*Cnet_address::parse("[::1]:0")) != 0))
            continue; // no IPv6 loopback here
        ASSERT_TRUE(b.start(good));
        Cadmin_client c(b.admin_port);
        EXPECT_TRUE(c.connected);
        EXPECT_EQ(b.terminate(), 0);
    }
}

} // namespace
