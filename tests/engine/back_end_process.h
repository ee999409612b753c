#pragma once

// zev_client_back_end as a child process of the test, in a folder of its own.

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>

#include "engine_helpers.h"

namespace engine_test {

inline std::string back_end_binary() {
    return std::string(HARVANE_BINARY_DIR) + "/tools/zev_client_back_end";
}

class Cback_end {
public:
    explicit Cback_end(std::string folder) : folder_(std::move(folder)) {}
    ~Cback_end() {
        if (pid_ > 0)
            kill_now();
    }

    // Starts the back end and waits until it printed its ports. False when it
    // did not come up.
    // With `user` (not 0) the back end runs as that user: a test run as root
    // can then meet files that its user cannot read.
    bool start(std::vector<std::string> extra = {}, uid_t user = 0) {
        spawn(std::move(extra), user);
        std::string out = folder_ + "/out.txt";
        bool up = wait_for([&] {
            std::ifstream f(out);
            std::stringstream text;
            text << f.rdbuf();
            std::smatch m;
            std::string s = text.str();
            if (std::regex_search(s, m, std::regex("admin port ([0-9]+)"))) {
                admin_port = std::stoi(m[1]);
                return true;
            }
            int status;
            if (waitpid(pid_, &status, WNOHANG) != pid_)
                return false;
            exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            return true;
        });
        return up && pid_ > 0;
    }
    // Starts the back end without waiting for it.
    void spawn(std::vector<std::string> extra = {}, uid_t user = 0) {
        std::string out = folder_ + "/out.txt";
        std::vector<std::string> args = {back_end_binary(),
                                         "--dir",
                                         folder_ + "/engine",
                                         "--admin-port",
                                         std::to_string(free_port()),
                                         "--peer-port",
                                         std::to_string(free_port()),
                                         "--tracker-port",
                                         std::to_string(free_port(SOCK_DGRAM)),
                                         "--bind",
                                         "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        unlink(out.c_str()); // not to read the ports of an earlier run
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(folder_.c_str()) != 0)
                _exit(127);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("HARVANE_ACCOUNTS_KEY", (folder_ + "/accounts.key").c_str(), 1);
            if (user && (setgid(user) != 0 || setuid(user) != 0))
                _exit(126);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    // Both act only on the process this object started: kill(-1) would reach
    // every process of the user.
    void kill_now() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // SIGTERM; the exit status, or -1.
    int terminate() {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits (bounded) for the back end to end by itself: its exit status, or
    // -1 when it died of a signal, -2 when it did not end in time (it is then
    // killed).
    int wait_exit(int timeout_ms = 20000) {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        bool ended = wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms);
        if (!ended) {
            kill_now();
            return -2;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Everything the back end printed so far.
    std::string output() const {
        std::ifstream f(folder_ + "/out.txt");
        std::stringstream text;
        text << f.rdbuf();
        return text.str();
    }
    pid_t pid() const { return pid_; }

    int admin_port = 0;
    // The exit status of a back end that ended during start(); -1 otherwise.
    int exit_status = -1;

private:
    std::string folder_;
    pid_t pid_ = -1;
};

} // namespace engine_test
