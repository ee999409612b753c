#pragma once

// A scripted HTTP tracker on loopback for the cases real trackers do not
// produce: it answers every request with the bytes it is given, or holds the
// connection without a word. It listens on 127.0.0.1, or on ::1.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class Cfake_http_tracker {
public:
    explicit Cfake_http_tracker(std::string reply, bool answer = true, int family = AF_INET,
                                int port = 0)
        : reply_(std::move(reply)), answer_(answer), family_(family) {
        listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (family == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(static_cast<uint16_t>(port));
            ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t size = sizeof a;
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
            port_ = ntohs(a.sin6_port);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t size = sizeof a;
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
            port_ = ntohs(a.sin_port);
        }
        ::listen(listener_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~Cfake_http_tracker() {
        stop_ = true;
        thread_.join();
        for (int c : held_)
            ::close(c);
        ::close(listener_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/announce") const {
        return std::string(family_ == AF_INET6 ? "http://[::1]:" : "http://127.0.0.1:") +
               std::to_string(port_) + path;
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    int connections() const { return connections_; }
    // Address of the last IPv4 client, network order.
    uint32_t remote_ipa() const { return remote_ipa_; }
    // AF_INET6 once an IPv6 client came.
    int remote_family() const { return remote_family_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            sockaddr_storage remote{};
            socklen_t size = sizeof remote;
            int c = ::accept4(listener_, reinterpret_cast<sockaddr*>(&remote), &size, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            if (remote.ss_family == AF_INET)
                remote_ipa_ = reinterpret_cast<sockaddr_in&>(remote).sin_addr.s_addr;
            else
                remote_family_ = AF_INET6;
            connections_++;
            std::string request;
            char d[4096];
            while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 20) <= 0)
                    continue;
                ssize_t r = ::recv(c, d, sizeof d, 0);
                if (r <= 0)
                    break;
                request.append(d, static_cast<size_t>(r));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            if (!answer_) {
                held_.push_back(c);
                continue;
            }
            for (size_t sent = 0; sent < reply_.size();) {
                ssize_t r = ::send(c, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
                if (r <= 0)
                    break;
                sent += static_cast<size_t>(r);
            }
            ::close(c);
        }
    }

    std::string reply_;
    bool answer_;
    int family_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<uint32_t> remote_ipa_{0};
    std::atomic<int> remote_family_{AF_INET};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
    std::thread thread_;
};
