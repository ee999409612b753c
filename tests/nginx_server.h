#pragma once

// nginx on loopback for the tests that need a real web server: started in
// the foreground with a configuration the test writes in a temporary folder
// of its own, stopped by its pid.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class Cnginx {
public:
    static constexpr const char* program = "/usr/sbin/nginx";

    Cnginx() = default;
    Cnginx(const Cnginx&) = delete;
    Cnginx& operator=(const Cnginx&) = delete;
    ~Cnginx() { stop(); }

    static bool installed() { return access(program, X_OK) == 0; }

    // A loopback TCP port that was free a moment ago.
    static int free_port() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        int port = 0;
        if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = ntohs(a.sin_port);
        if (s >= 0)
            ::close(s);
        return port;
    }

    // The lines that open a configuration kept inside `dir` (its pid file,
    // logs and temporary folders, "dir/tmp" made here), up to and including
    // "http {" and the root "dir/www"; the caller adds its servers and the
    // closing brace.
    static std::string config_start(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir / "tmp");
        std::string d = dir.string() + "/";
        std::ostringstream c;
        c << "daemon off;\nmaster_process off;\npid " << d << "nginx.pid;\n"
          << "events { worker_connections 64; }\n"
          << "http {\n"
          << "  access_log " << d << "access.log;\n"
          << "  client_body_temp_path " << d << "tmp/body;\n"
          << "  proxy_temp_path " << d << "tmp/proxy;\n"
          << "  fastcgi_temp_path " << d << "tmp/fastcgi;\n"
          << "  uwsgi_temp_path " << d << "tmp/uwsgi;\n"
          << "  scgi_temp_path " << d << "tmp/scgi;\n"
          << "  default_type text/plain;\n"
          << "  root " << d << "www;\n";
        return c.str();
    }

    // Starts nginx on `dir`/nginx.conf and waits until every port takes
    // connections (20 s at most). Empty on success, else why not.
    std::string start(const std::filesystem::path& dir, const std::vector<int>& ports) {
        dir_ = dir;
        std::string config = (dir / "nginx.conf").string();
        std::string log = (dir / "stderr").string();
        std::string prefix = dir.string() + "/";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const char* argv[] = {"nginx",        "-p", prefix.c_str(), "-c",
                              config.c_str(), "-e", "error.log",    nullptr};
        int r = posix_spawn(&pid_, program, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (r != 0) {
            pid_ = 0;
            return "nginx did not start";
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int port : ports) {
            while (!takes_connections(port)) {
                if (std::chrono::steady_clock::now() > end)
                    return "nginx did not start: " + read(dir / "stderr") + read(dir / "error.log");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return std::string();
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        pid_ = 0;
    }

    pid_t pid() const { return pid_; }

private:
    static bool takes_connections(int port) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
    pid_t pid_ = 0;
};
