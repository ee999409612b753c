#include "tracker/host_lookup.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>

#include "foundation/socket_set.h"

namespace {

std::mutex sources_mutex;
std::string sources = "fb";
std::string servers;

std::string current_sources() {
    std::lock_guard<std::mutex> lock(sources_mutex);
    return sources;
}

std::string current_servers() {
    std::lock_guard<std::mutex> lock(sources_mutex);
    return servers;
}

bool library_ready() {
    static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return ready;
}

} // namespace

void Chost_lookup::set_sources(const std::string& lookups) {
    std::lock_guard<std::mutex> lock(sources_mutex);
    sources = lookups;
}

void Chost_lookup::set_servers(const std::string& list) {
    std::lock_guard<std::mutex> lock(sources_mutex);
    servers = list;
}

Chost_lookup::Chost_lookup(const std::string& name, uint32_t bind_ipa) {
    start(name, bind_ipa ? Cnet_address::v4(bind_ipa, 0) : Cnet_address(), AF_INET);
}

Chost_lookup::Chost_lookup(const std::string& name, const Cnet_address& bind, int family) {
    start(name, bind, family);
}

void Chost_lookup::start(const std::string& name, const Cnet_address& bind, int family) {
    if (std::optional<Cnet_address> literal = Cnet_address::parse_address(name)) {
        if (family == AF_UNSPEC || literal->family() == family)
            finish({*literal});
        else
            status_ = ls_failed;
        return;
    }
    std::string lookups = current_sources();
    ares_options options{};
    options.timeout = 3000; // milliseconds per try with ARES_OPT_TIMEOUTMS
    options.tries = 2;
    options.lookups = lookups.data();
    ares_channel channel;
    if (!library_ready() ||
        ares_init_options(&channel, &options,
                          ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS) != ARES_SUCCESS) {
        status_ = ls_failed;
        return;
    }
    channel_ = channel;
    if (bind.is_v4())
        ares_set_local_ip4(channel, ntohl(bind.ipv4_n()));
    else if (bind.is_v6()) {
        std::string bytes = bind.address_bytes();
        ares_set_local_ip6(channel, reinterpret_cast<const unsigned char*>(bytes.data()));
    }
    if (std::string list = current_servers();
        !list.empty() && ares_set_servers_ports_csv(channel, list.c_str()) != ARES_SUCCESS) {
        status_ = ls_failed;
        return;
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM; // one entry an address
    hints.ai_flags = ARES_AI_ENVHOSTS;
    // The callback may run before this returns (a hosts file hit).
    ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, &Chost_lookup::done, this);
}

void Chost_lookup::finish(std::vector<Cnet_address> found) {
    // IPv6 first, each family in the order found, each address once.
    std::stable_partition(found.begin(), found.end(),
                          [](const Cnet_address& a) { return a.is_v6(); });
    addresses_.clear();
    for (const Cnet_address& a : found)
        if (std::find(addresses_.begin(), addresses_.end(), a) == addresses_.end())
            addresses_.push_back(a);
    ipa_ = 0;
    for (const Cnet_address& a : addresses_)
        if (a.is_v4()) {
            ipa_ = a.ipv4_n();
            break;
        }
    status_ = addresses_.empty() ? ls_failed : ls_done;
}

Chost_lookup::~Chost_lookup() {
    if (channel_) {
        ares_channel channel = static_cast<ares_channel>(channel_);
        channel_ = nullptr;  // done() must not touch a dying lookup's status
        status_ = ls_failed; // ARES_EDESTRUCTION arrives through done()
        ares_destroy(channel);
    }
}

void Chost_lookup::done(void* self, int status, int, ares_addrinfo* result) {
    Chost_lookup& l = *static_cast<Chost_lookup*>(self);
    if (l.status_ != ls_pending) {
        ares_freeaddrinfo(result);
        return;
    }
    std::vector<Cnet_address> found;
    if (status == ARES_SUCCESS && result)
        for (const ares_addrinfo_node* n = result->nodes; n; n = n->ai_next)
            if (Cnet_address a = Cnet_address::from_sockaddr(n->ai_addr, n->ai_addrlen))
                found.push_back(a.with_port(0));
    ares_freeaddrinfo(result);
    l.finish(std::move(found));
}

int Chost_lookup::pre_select(Csocket_set& read, Csocket_set& write) {
    if (!channel_ || status_ != ls_pending)
        return -1;
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(static_cast<ares_channel>(channel_), sockets, ARES_GETSOCK_MAXNUM);
    int highest = -1;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; i++) {
        bool r = ARES_GETSOCK_READABLE(bits, i);
        bool w = ARES_GETSOCK_WRITABLE(bits, i);
        if (!r && !w)
            continue;
        bool added = r && read.add(sockets[i]);
        added = (w && write.add(sockets[i])) || added;
        if (added)
            highest = std::max(highest, static_cast<int>(sockets[i]));
    }
    return highest;
}

void Chost_lookup::post_select(const Csocket_set& read, const Csocket_set& write) {
    if (!channel_ || status_ != ls_pending)
        return;
    ares_channel channel = static_cast<ares_channel>(channel_);
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    bool any = false;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM && status_ == ls_pending; i++) {
        ares_socket_t r =
            ARES_GETSOCK_READABLE(bits, i) && read.has(sockets[i]) ? sockets[i] : ARES_SOCKET_BAD;
        ares_socket_t w =
            ARES_GETSOCK_WRITABLE(bits, i) && write.has(sockets[i]) ? sockets[i] : ARES_SOCKET_BAD;
        if (r == ARES_SOCKET_BAD && w == ARES_SOCKET_BAD)
            continue;
        any = true;
        ares_process_fd(channel, r, w);
    }
    // With no socket ready this only runs the retry and time-out timers.
    if (!any && status_ == ls_pending)
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}
