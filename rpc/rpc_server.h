#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rpc/rpc_handler.h"

class Cserver;
struct MHD_Daemon;
struct MHD_Connection;

// Where and for whom the remote control listens.
struct Crpc_settings {
    int port = 9091;                // 0 for any free port
    std::string bind = "127.0.0.1"; // an IPv4 or IPv6 literal
    std::string user;
    // make_password_record's record (rpc_auth.h); empty for no password,
    // which only a loopback address allows.
    std::string password_record;
    // Host names a browser may use besides localhost and the bound address.
    std::vector<std::string> host_names;
};

// The remote control's HTTP server (libmicrohttpd, a thread per connection,
// so that a request held back after a failed login holds only its own
// connection): POST /transmission/rpc for Transmission's RPC protocol, and
// GET / or /web/ for the web page. Every request passes, in this order, the
// Host check (against DNS rebinding), the password when one is set (HTTP
// Basic), and for the RPC the session id handshake (409 with a fresh
// X-Transmission-Session-Id, against cross-site requests).
class Crpc_server {
public:
    explicit Crpc_server(Cserver& server);
    ~Crpc_server();
    Crpc_server(const Crpc_server&) = delete;
    Crpc_server& operator=(const Crpc_server&) = delete;

    // Empty when `start` could take the settings, else why not (a program
    // checks them before it starts its engine).
    static std::string check(const Crpc_settings& settings);
    // Empty once listening, else why not as English text.
    std::string start(const Crpc_settings& settings);
    // Ends every connection and the listener; waits for their threads.
    void stop();
    int bound_port() const { return bound_port_; }
    Crpc_handler& handler() { return handler_; }

    // The longest a failed login is held back (doubling per failure from
    // the same address, from 1 s).
    static constexpr int max_login_delay_ms = 8000;

    // libmicrohttpd's callbacks (C linkage needs plain functions).
    struct Crequest;
    int on_request(MHD_Connection* c, const char* url, const char* method, const char* upload_data,
                   size_t* upload_size, void** state);
    static void on_completed(void* self, MHD_Connection* c, void** state, int code);

private:
    bool authorised(MHD_Connection* c);
    // Holds a failed login back; false when the server stops meanwhile.
    void hold_back(const std::string& address);
    std::string client_address(MHD_Connection* c) const;

    Crpc_handler handler_;
    Crpc_settings settings_;
    std::string session_id_;
    MHD_Daemon* daemon_ = nullptr;
    std::atomic<int> bound_port_{0};
    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::map<std::string, int> failures_; // by client address
    std::string accepted_auth_;           // SHA-256 of the last Authorization value that passed
};
