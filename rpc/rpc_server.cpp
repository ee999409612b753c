/*
 * Serves the RPC and the web page over HTTP through libmicrohttpd. start checks the settings,
 * makes a session id and opens the listener; the library then calls on_request several times per
 * request: first with the headers, where refusals and web files are answered, then with each piece
 * of the body, and last with none, where handler_ produces the reply. A Crequest behind the
 * library's state pointer links these calls until on_completed frees it. Connections run on their
 * own threads, so mutex_ guards the failure tallies, the accepted login and the stop flag, while
 * settings_ and session_id_ are written only before the listener starts.
 */
#include "rpc/rpc_server.h"

#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <openssl/sha.h>

#include "rpc/rpc_auth.h"
#include "rpc/web_files.h"

struct Crpc_server::Crequest {
    // Once set it stays set: the rest of the body is read and dropped, and the 413 goes out at its
    // end.
    bool too_large = false;
    bool answered = false; // a reply is queued: the rest of the body is dropped
    std::string body;
};

namespace {

// The library takes a plain function, so the object travels as self. A false from on_request
// becomes MHD_NO, which makes the library close the connection.
MHD_Result access_callback(void* self, MHD_Connection* c, const char* url, const char* method,
                           const char* version, const char* upload_data, size_t* upload_size,
                           void** state) {
    return static_cast<Crpc_server*>(self)->on_request(c, url, method, upload_data, upload_size,
                                                       state)
               ? MHD_YES
               : MHD_NO;
}

void completed_callback(void* self, MHD_Connection* c, void** state,
                        MHD_RequestTerminationCode code) {
    Crpc_server::on_completed(self, c, state, static_cast<int>(code));
}

// MUST_COPY is needed because the body is often a temporary, such as text_reply's, that is gone
// before the library sends it. Destroying the response after queueing gives up only this
// function's reference; the queue holds its own.
bool reply(MHD_Connection* c, unsigned status, std::string_view body, const char* type,
           const std::vector<std::pair<const char*, std::string>>& headers = {}) {
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    if (!r)
        return false;
    MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : headers)
        MHD_add_response_header(r, name, value.c_str());
    bool queued = MHD_queue_response(c, status, r) == MHD_YES;
    MHD_destroy_response(r);
    return queued;
}

bool text_reply(MHD_Connection* c, unsigned status, const std::string& text,
                const std::vector<std::pair<const char*, std::string>>& headers = {}) {
    return reply(c, status, text + "\n", "text/plain; charset=UTF-8", headers);
}

// Names are only compared with the built-in table, never opened as paths, so "/web/../x" finds
// nothing. The table ends at an entry with a null name.
const Cweb_file* web_file(std::string_view url) {
    std::string_view name;
    if (url == "/" || url == "/web" || url == "/web/" || url == "/transmission/web/")
        name = "index.html";
    else if (url.substr(0, 5) == "/web/")
        name = url.substr(5);
    else
        return nullptr;
    for (const Cweb_file* f = web_files; f->name; f++)
        if (name == f->name)
            return f;
    return nullptr;
}

// Whatever is not .html or .css is sent as JavaScript. The replies carry nosniff, so browsers go
// by this type, and a web file of another kind needs its own case here.
const char* type_of(std::string_view name) {
    if (name.size() >= 5 && name.substr(name.size() - 5) == ".html")
        return "text/html; charset=UTF-8";
    if (name.size() >= 4 && name.substr(name.size() - 4) == ".css")
        return "text/css; charset=UTF-8";
    return "text/javascript; charset=UTF-8";
}

bool is_loopback(const std::string& address) {
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, address.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    return inet_pton(AF_INET6, address.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

// Returns the 32 raw bytes, not hex.
std::string sha256(std::string_view text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

} // namespace

Crpc_server::Crpc_server(Cserver& server) : handler_(server) {}

Crpc_server::~Crpc_server() {
    // Connection threads use handler_ and the other members, so they must have ended before those
    // are destroyed.
    stop();
}

std::string Crpc_server::check(const Crpc_settings& settings) {
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, settings.bind.c_str(), &a4) != 1 &&
        inet_pton(AF_INET6, settings.bind.c_str(), &a6) != 1)
        return "the remote control's bind address must be an IPv4 or IPv6 address, not " +
               settings.bind;
    if (settings.port < 0 || settings.port > 65535)
        return "the remote control port must be from 0 to 65535";
    if (!settings.password_record.empty() && !valid_password_record(settings.password_record))
        return "the remote control's password record does not read";
    if (settings.password_record.empty() && !is_loopback(settings.bind))
        return "the remote control listens on " + settings.bind +
               " only with a password: anyone who reaches that address could drive the engine";
    return {};
}

std::string Crpc_server::start(const Crpc_settings& settings) {
    if (daemon_)
        return "the remote control runs already";
    if (std::string problem = check(settings); !problem.empty())
        return problem;
    // Both structures live to the end of the function because address points into one of them
    // while the library binds the socket.
    sockaddr_in a4{};
    sockaddr_in6 a6{};
    const sockaddr* address = nullptr;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION;
    if (inet_pton(AF_INET, settings.bind.c_str(), &a4.sin_addr) == 1) {
        a4.sin_family = AF_INET;
        a4.sin_port = htons(static_cast<uint16_t>(settings.port));
        address = reinterpret_cast<const sockaddr*>(&a4);
    } else if (inet_pton(AF_INET6, settings.bind.c_str(), &a6.sin6_addr) == 1) {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(static_cast<uint16_t>(settings.port));
        address = reinterpret_cast<const sockaddr*>(&a6);
        flags |= MHD_USE_IPv6;
    } else {
        return "the remote control's bind address must be an IPv4 or IPv6 address, not " +
               settings.bind;
    }
    // Set before the daemon starts: its threads may call on_request at once, and they read both
    // without a lock.
    settings_ = settings;
    session_id_ = make_session_id();
    {
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = false;
        // The password may differ from that of an earlier run, so a login accepted then must not
        // count now.
        failures_.clear();
        accepted_auth_.clear();
    }
    // The address option decides where to listen and overrides the port argument. At most 64
    // connections are open, 16 from one address, and an idle one ends after 60 seconds. The
    // options are untyped varargs: the u suffixes matter, and MHD_OPTION_END must close the list.
    daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(settings.port), nullptr, nullptr,
                               access_callback, this, MHD_OPTION_SOCK_ADDR, address,
                               MHD_OPTION_CONNECTION_LIMIT, 64u, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
                               16u, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_NOTIFY_COMPLETED,
                               completed_callback, this, MHD_OPTION_END);
    if (!daemon_)
        return "cannot listen on " + settings.bind + " port " + std::to_string(settings.port) +
               ": " + std::strerror(errno);
    // With port 0 the system picks a free port, and only the running daemon knows which.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    bound_port_ = info ? info->port : settings.port;
    return {};
}

// Does nothing when not running, so the destructor may follow an explicit stop. The flag and the
// wake-up come before MHD_stop_daemon, which waits for the connection threads: one sleeping in
// hold_back would otherwise delay it by up to 8 seconds.
void Crpc_server::stop() {
    if (!daemon_)
        return;
    {
        // Changing the flag under the mutex keeps a thread in hold_back from missing the wake-up
        // between testing stop_ and going to sleep.
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
    }
    stopping_.notify_all();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    bound_port_ = 0;
}

// The port is left out, so all connections from one host share one failure tally. An address that
// can't be had gives an empty string.
std::string Crpc_server::client_address(MHD_Connection* c) const {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    char text[INET6_ADDRSTRLEN] = "";
    if (info->client_addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, text,
                  sizeof text);
    else if (info->client_addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(info->client_addr)->sin6_addr,
                  text, sizeof text);
    return text;
}

void Crpc_server::hold_back(const std::string& address) {
    std::unique_lock<std::mutex> g(mutex_);
    int n = ++failures_[address];
    if (failures_.size() > 4096) // many addresses: forget the oldest tallies
        failures_.erase(failures_.begin());
    int delay = 1000;
    // The first failure waits 1000 ms, the second 2000, the third 4000, and from the fourth on
    // 8000. The loop ends at the cap, so a high count can't overflow delay.
    for (int i = 1; i < n && delay < max_login_delay_ms; i++)
        delay *= 2;
    // wait_for releases the mutex while it sleeps, so other connections can still log in or fail
    // meanwhile; stop ends the wait early.
    stopping_.wait_for(g, std::chrono::milliseconds(std::min(delay, max_login_delay_ms)),
                       [&] { return stop_; });
}

// Decides in three steps: no password set, the same header value as the last one that passed, then
// the full check of user and password.
bool Crpc_server::authorised(MHD_Connection* c) {
    if (settings_.password_record.empty())
        return true;
    const char* header =
        MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    std::string user;
    std::string password;
    if (!header || !read_basic_auth(header, user, password))
        return false;
    // Covers the whole header value, so a changed user name or password gives another digest, and
    // the password itself is not what is kept.
    std::string digest = sha256(header);
    {
        // Only one digest is kept: clients with different credentials replace each other's and
        // then go through the slow check again. The lock is released before that check, so it
        // doesn't hold up other connections.
        std::lock_guard<std::mutex> g(mutex_);
        if (!accepted_auth_.empty() && same_secret(digest, accepted_auth_))
            return true;
    }
    // The password's hash is slow on purpose; the digest of a value that
    // passed spares the next requests of the same client.
    bool user_ok = same_secret(user, settings_.user);
    // Worked out even when the user name is wrong, so that the time of the reply doesn't tell
    // which of the two failed.
    bool password_ok = password_matches(settings_.password_record, password);
    if (!user_ok || !password_ok)
        return false;
    std::lock_guard<std::mutex> g(mutex_);
    accepted_auth_ = digest;
    // A full login clears the tally, so the next failure from this address waits 1 second again.
    failures_.erase(client_address(c));
    return true;
}

int Crpc_server::on_request(MHD_Connection* c, const char* url, const char* method,
                            const char* upload_data, size_t* upload_size, void** state) {
    auto* request = static_cast<Crequest*>(*state);
    // A null state marks the first call for a request, made when the headers are in and before any
    // body.
    if (!request) {
        request = new Crequest;
        *state = request;
        // Set in advance so that each early return below leaves the request marked as answered;
        // only an accepted RPC request clears it.
        request->answered = true; // unless it reaches the RPC below
        const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        if (!host || !host_allowed(host, settings_.bind, settings_.host_names))
            return text_reply(c, 421,
                              "421: this server answers only to localhost, its own address and the "
                              "names it was given in the Host header");
        // Comes before the path is looked at, so without a login a client can't tell which paths
        // exist.
        if (!authorised(c)) {
            // A request without credentials is how clients (curl, browsers)
            // learn the scheme: only wrong credentials are held back.
            if (MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION))
                hold_back(client_address(c));
            return text_reply(c, MHD_HTTP_UNAUTHORIZED, "401: Unauthorized",
                              {{"WWW-Authenticate", "Basic realm=\"Harvane\", charset=\"UTF-8\""}});
        }
        std::string_view path = url;
        if (path == "/transmission/rpc" || path == "/transmission/rpc/") {
            const char* id =
                MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Transmission-Session-Id");
            // The refusal itself carries the id, in header and text; the client repeats its
            // request with it. A page from another site can't read this reply or send the header
            // without the server's consent.
            if (!id || !same_secret(id, session_id_))
                return text_reply(c, MHD_HTTP_CONFLICT,
                                  "409: Conflict\nX-Transmission-Session-Id: " + session_id_ +
                                      "\nSend this header with each request.",
                                  {{"X-Transmission-Session-Id", session_id_}});
            if (std::strcmp(method, "POST") != 0)
                return text_reply(c, MHD_HTTP_METHOD_NOT_ALLOWED, "405: the RPC takes POST",
                                  {{"Allow", "POST"}});
            // Refuses early what is announced as too large. A chunked request has no
            // Content-Length, so the size is counted again as the body arrives.
            const char* length =
                MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length && std::strtoull(length, nullptr, 10) > Crpc_handler::large_body_limit)
                return text_reply(c, MHD_HTTP_CONTENT_TOO_LARGE,
                                  "413: the request body is too large");
            request->answered = false;
            return true;
        }
        // HEAD takes the same way as GET; the library leaves the body out of the reply.
        if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
            return text_reply(c, MHD_HTTP_METHOD_NOT_ALLOWED, "405: Method Not Allowed",
                              {{"Allow", "GET, HEAD"}});
        const Cweb_file* f = web_file(path);
        if (!f)
            return text_reply(c, MHD_HTTP_NOT_FOUND, "404: Not Found");
        return reply(c, MHD_HTTP_OK,
                     std::string_view(reinterpret_cast<const char*>(f->data), f->size),
                     type_of(f->name),
                     {{"Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'"},
                      {"X-Frame-Options", "DENY"}});
    }
    if (request->answered) {
        *upload_size = 0; // the reply is queued; what follows is dropped
        return true;
    }
    // Setting *upload_size to 0 tells the library that the piece was taken. large_body_limit comes
    // to 90,527,060 bytes: 67,108,864 / 3 is 22,369,621, times 4 is 89,478,484, plus 1,048,576.
    if (*upload_size) {
        if (request->body.size() + *upload_size > Crpc_handler::large_body_limit)
            request->too_large = true;
        else if (!request->too_large)
            request->body.append(upload_data, *upload_size);
        *upload_size = 0;
        return true;
    }
    // A call with nothing uploaded means the body is complete. Marking the request answered first
    // keeps a further call from running the method twice.
    request->answered = true;
    if (request->too_large)
        return text_reply(c, MHD_HTTP_CONTENT_TOO_LARGE, "413: the request body is too large");
    int status = 200;
    std::string body = handler_.handle(request->body, status);
    request->body.clear();
    return reply(c, static_cast<unsigned>(status), body, "application/json; charset=UTF-8");
}

// A request that ended before its first on_request call has a null state, which delete accepts.
void Crpc_server::on_completed(void*, MHD_Connection*, void** state, int) {
    delete static_cast<Crequest*>(*state);
    *state = nullptr;
}
