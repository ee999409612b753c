/*
 * Runs the DHT over at most two UDP sockets, one per address family, each paired with a node that
 * is created on demand. `open` binds the sockets; most later calls begin with `make_nodes`, which
 * gives an open socket its node if it has none. Datagrams pass from `post_select` through `read`
 * into the node, and leave through the send function the node was built with. `get_peers` merges
 * the lookups of both families into one result. `load` must follow `open` and precede any other
 * call that makes nodes, or the saved ids are not taken.
 */
#include "dht/dht_service.h"

#include <memory>

#include "foundation/socket_set.h"

namespace {

std::unique_ptr<Cdht_node> make_node(int family, const Csocket& s, const Cnode_id& id,
                                     int64_t now) {
    // The lambda captures this copy by value, so the node's send function holds no reference to a
    // member of the service.
    Csocket socket = s;
    auto send = [socket](const Cnet_address& to, std::string_view d) {
        // A full send buffer drops the datagram, as the network may.
        socket.sendto(d.data(), d.size(), to);
    };
    return std::make_unique<Cdht_node>(family, id, send, now);
}

} // namespace

Cdht_service::Cdht_service() = default;
Cdht_service::~Cdht_service() = default;

bool Cdht_service::open(int port, uint32_t bind_v4) {
    close();
    // The old sockets are already closed here, so a port out of range also leaves the service
    // closed.
    if (port <= 0 || port > 65535)
        return false;
    Csocket s4;
    // `v4_` is assigned only after both the open and the bind succeeded, since a handle of 0 or
    // more is what the rest of the class takes as "this family runs".
    if (s4.open_family(AF_INET, SOCK_DGRAM) >= 0 &&
        s4.bind(Cnet_address::v4(bind_v4, static_cast<uint16_t>(port))) == 0)
        v4_ = s4;
    // IPv6 only where the IPv4 socket bound to every address: a bind to
    // one IPv4 address means that address alone.
    Csocket s6;
    if (bind_v4 == 0 && s6.open_family(AF_INET6, SOCK_DGRAM) >= 0) {
        // This has to come before the bind: a dual-stack socket on the IPv6 wildcard address can
        // collide with the IPv4 socket that already holds the same port.
        s6.v6_only(true);
        in6_addr any = in6addr_any;
        if (s6.bind(Cnet_address::v6(&any, static_cast<uint16_t>(port))) == 0)
            v6_ = s6;
    }
    port_ = port;
    return is_open();
}

void Cdht_service::close() {
    v4_.close();
    v6_.close();
    port_ = 0;
}

// Any family other than AF_INET6 selects the IPv4 node. The result is null until `make_nodes` or
// `load` has created that node.
Cdht_node* Cdht_service::node(int family) {
    return family == AF_INET6 ? node6_.get() : node4_.get();
}

// Cheap to repeat: a family is touched only when its socket is open and it has no node yet. A node
// made later takes over the id its sibling has at that moment.
void Cdht_service::make_nodes(int64_t now) {
    // Both families start with one random id; BEP 42 gives each its own once
    // the external address is known.
    Cnode_id id = node4_ ? node4_->id() : node6_ ? node6_->id() : random_node_id();
    if (!node4_ && v4_ >= 0) {
        node4_ = make_node(AF_INET, v4_, id, now);
        node4_->set_bootstrap(bootstrap_);
        // The service's `on_bootstrap` is looked up when the event fires, so it may be set or
        // replaced after the nodes exist. The lambda adds the family, which the node's own
        // callback does not carry.
        node4_->on_bootstrap = [this](size_t n) {
            if (on_bootstrap)
                on_bootstrap(AF_INET, n);
        };
    }
    if (!node6_ && v6_ >= 0) {
        node6_ = make_node(AF_INET6, v6_, id, now);
        node6_->set_bootstrap(bootstrap_);
        node6_->on_bootstrap = [this](size_t n) {
            if (on_bootstrap)
                on_bootstrap(AF_INET6, n);
        };
    }
}

void Cdht_service::add_handles(Csocket_set& read) const {
    if (v4_ >= 0)
        read.add(v4_);
    if (v6_ >= 0)
        read.add(v6_);
}

void Cdht_service::read(const Csocket& s, Cdht_node& n, int64_t now) {
    // The extra byte exposes oversized datagrams. One of 1600 bytes fills all 1501, which
    // `krpc::parse` refuses as too long; with a buffer of exactly 1500 it would look like a
    // complete message.
    char buf[krpc::max_datagram + 1];
    for (int i = 0; i < max_reads_per_cycle; i++) {
        Cnet_address from;
        int r = s.recvfrom(buf, sizeof buf, from);
        // A negative result, such as an empty queue on a non-blocking socket, ends this cycle. A
        // datagram of length 0 is still handed on.
        if (r < 0)
            return;
        n.receive(std::string_view(buf, static_cast<size_t>(r)), from, now);
    }
}

void Cdht_service::post_select(const Csocket_set& read_set, int64_t now) {
    make_nodes(now);
    if (node4_ && v4_ >= 0 && read_set.has(v4_))
        read(v4_, *node4_, now);
    if (node6_ && v6_ >= 0 && read_set.has(v6_))
        read(v6_, *node6_, now);
}

void Cdht_service::tick(int64_t now) {
    make_nodes(now);
    if (node4_ && v4_ >= 0)
        node4_->tick(now);
    if (node6_ && v6_ >= 0)
        node6_->tick(now);
}

void Cdht_service::set_bootstrap(const std::vector<Cnet_address>& nodes) {
    // Kept as well as passed on, because nodes made later get their list from this copy.
    bootstrap_ = nodes;
    if (node4_)
        node4_->set_bootstrap(nodes);
    if (node6_)
        node6_->set_bootstrap(nodes);
}

void Cdht_service::add_contact(const Cnet_address& address, int64_t now) {
    make_nodes(now);
    if (Cdht_node* n = node(address.family()); n && is_open())
        n->add_contact(address, now);
}

void Cdht_service::set_external_address(const Cnet_address& address, int64_t now) {
    make_nodes(now);
    // Only the node of the address's own family is told, so a change of the IPv4 address leaves
    // the IPv6 id alone.
    if (Cdht_node* n = node(address.family()))
        n->set_external_address(address, now);
}

void Cdht_service::get_peers(const std::string& info_hash, int announce_port,
                             std::function<void(const std::vector<Cnet_address>&)> found,
                             std::function<void(size_t)> done, int64_t now) {
    make_nodes(now);
    Cnode_id target = Cnode_id::from(info_hash);
    struct Cpending {
        int left = 0;
        size_t answers = 0;
        std::function<void(size_t)> done;
    };
    // Shared by the callbacks of both lookups, which can run long after this function has
    // returned.
    auto pending = std::make_shared<Cpending>();
    pending->done = std::move(done);
    std::vector<Cdht_node*> nodes;
    if (node4_ && v4_ >= 0)
        nodes.push_back(node4_.get());
    if (node6_ && v6_ >= 0)
        nodes.push_back(node6_.get());
    // Set in full before the first lookup starts. Counting up inside the loop would let a lookup
    // that ends at once bring the count to 0 and report before the second family began.
    pending->left = static_cast<int>(nodes.size());
    // With no family running, `done` is called before this function returns, so callers must be
    // ready for that.
    if (nodes.empty()) {
        if (pending->done)
            pending->done(0);
        return;
    }
    for (Cdht_node* n : nodes) {
        int number = n->get_peers(
            target, announce_port, found,
            [pending](const Clookup& l) {
                // With two families, `left` goes from 2 to 1 when the first ends with 12 answers,
                // and to 0 when the second ends with 5; `done` then gets 17. If the second lookup
                // is refused instead, the code below takes the last step and `done` gets 12.
                pending->answers += l.answers;
                if (--pending->left == 0 && pending->done)
                    pending->done(pending->answers);
            },
            now);
        // Too many lookups running: this family counts as done.
        if (number == 0 && --pending->left == 0 && pending->done)
            pending->done(pending->answers);
    }
}

size_t Cdht_service::node_count() const {
    return (node4_ ? node4_->table().size() : 0) + (node6_ ? node6_->table().size() : 0);
}

Cdht_node::Cstats Cdht_service::stats() const {
    Cdht_node::Cstats s;
    for (const Cdht_node* n : {node4_.get(), node6_.get()}) {
        if (!n)
            continue;
        const Cdht_node::Cstats& o = n->stats();
        s.datagrams_in += o.datagrams_in;
        s.datagrams_out += o.datagrams_out;
        s.bytes_in += o.bytes_in;
        s.bytes_out += o.bytes_out;
        s.dropped += o.dropped;
        s.rate_limited += o.rate_limited;
        s.queries_answered += o.queries_answered;
    }
    return s;
}

std::string Cdht_service::save() const {
    // Empty tables keep nothing worth a trailer.
    if (node_count() == 0)
        return {};
    Cbencode_value v(Cbencode_value::vt_dictionary);
    for (const Cdht_node* n : {node4_.get(), node6_.get()}) {
        if (!n)
            continue;
        // The entries are joined without separators; `read_nodes` splits them again by the fixed
        // size of the family's entry.
        std::string nodes;
        for (const Crouting_table::Cnode& c : n->table().all())
            nodes += krpc::write_node({c.id, c.address});
        bool v6 = n->family() == AF_INET6;
        // Each family has its own keys, so the two ids can differ. A node whose table is empty
        // still has its id saved when the other family has nodes.
        v.set(v6 ? "id6" : "id", n->id().str());
        v.set(v6 ? "nodes6" : "nodes", nodes);
    }
    Cbuffer b = v.encode();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

void Cdht_service::load(std::string_view saved, int64_t now) {
    Cbencode_value v;
    // The shift binds tighter than the comparison, so the limit is 1 << 20, or 1048576 bytes;
    // longer input is refused before it is parsed.
    if (saved.size() > 1 << 20 || v.parse(saved) != 0)
        return;
    // The ids are applied before `make_nodes` runs, as a node that already exists keeps the id it
    // has. In that case only the saved addresses are added to it.
    Cnode_id id = Cnode_id::from(v.find("id").string());
    if (id != Cnode_id()) {
        // The saved id comes back, so that other nodes' tables still fit us.
        if (!node4_ && v4_ >= 0) {
            node4_ = make_node(AF_INET, v4_, id, now);
            node4_->set_bootstrap(bootstrap_);
            node4_->on_bootstrap = [this](size_t n) {
                if (on_bootstrap)
                    on_bootstrap(AF_INET, n);
            };
        }
    }
    Cnode_id id6 = Cnode_id::from(v.find("id6").string());
    if (id6 != Cnode_id() && !node6_ && v6_ >= 0) {
        node6_ = make_node(AF_INET6, v6_, id6, now);
        node6_->set_bootstrap(bootstrap_);
        node6_->on_bootstrap = [this](size_t n) {
            if (on_bootstrap)
                on_bootstrap(AF_INET6, n);
        };
    }
    // Covers an open family whose id was not restored above: it borrows the other node's id, or
    // both start with a random one.
    make_nodes(now);
    for (Cdht_node* n : {node4_.get(), node6_.get()}) {
        if (!n)
            continue;
        bool v6 = n->family() == AF_INET6;
        // The limit of 2000 replaces the default of 64, which suits a single reply rather than a
        // whole saved table.
        for (const krpc::Cnode_info& c :
             krpc::read_nodes(v.find(v6 ? "nodes6" : "nodes").string(), v6, 2000))
            n->add_saved(c.id, c.address, now);
    }
}
