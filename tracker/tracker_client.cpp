#include "tracker/tracker_client.h"

#include "foundation/clock.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>

#include "foundation/alert.h"
#include "foundation/socket_set.h"
#include "foundation/text.h"
#include "http/curl_transfer.h"
#include "tracker/announce.h"
#include "tracker/detail/secure_random.h"
#include "tracker/detail/torrent_view.h"
#include "tracker/host_lookup.h"
#include "tracker/http_tracker_reply.h"
#include "tracker/udp_tracker_packets.h"

Cnet_address Ctracker_torrent_view::bind_net_address() const {
    uint32_t ipa = bind_ipa();
    return ipa ? Cnet_address::v4(ipa, 0) : Cnet_address();
}

int32_t Ctracker_torrent_view::now() const {
    return static_cast<int32_t>(monotonic_seconds());
}

namespace {

// base << shift, capped so that a long run of failures never waits more than
// a day (and the arithmetic never overflows).
int32_t back_off(int32_t base, int shift) {
    if (shift < 0)
        shift = 0;
    if (shift > 20)
        return Ctracker_client::max_wait;
    int64_t wait = static_cast<int64_t>(base) << shift;
    return static_cast<int32_t>(std::min<int64_t>(wait, Ctracker_client::max_wait));
}

int http_stall_seconds = Ctracker_client::http_idle_timeout;

} // namespace

void Ctracker_client::set_http_stall_seconds(int seconds) {
    http_stall_seconds = seconds;
}

Ctracker_client::Ctracker_client(Ctorrent& torrent, const Ctracker_accounts* accounts)
    : owned_view_(make_torrent_view(torrent, accounts)), view_(*owned_view_),
      key_(secure_random_u32()) {}

Ctracker_client::Ctracker_client(Ctracker_torrent_view& view)
    : view_(view), key_(secure_random_u32()) {}

Ctracker_client::~Ctracker_client() = default;

void Ctracker_client::set_event(int event) {
    event_ = event;
    next_attempt_ = 0;
}

void Ctracker_client::announce_now() {
    next_attempt_ = 0;
}

void Ctracker_client::alert(int level, const std::string& message) {
    // The tracker's status shows the last error or warning of its exchange.
    if (level <= 4 && !exchange_url_.empty())
        exchange_error_ = message;
    view_.alert(Calert(now_seconds(), level, message, ""));
}

void Ctracker_client::tracker_states(std::vector<Ctracker_details>& trackers) const {
    const std::vector<std::string>& list = view_.trackers();
    // Only the tracker the client turns to next has an announce planned.
    const std::string* next = nullptr;
    if (view_.running() && tracker_index_ >= 0 && tracker_index_ < static_cast<int>(list.size()))
        next = &list[tracker_index_];
    int32_t now = view_.now();
    for (Ctracker_details& d : trackers) {
        auto it = seen_.find(d.url);
        if (it != seen_.end()) {
            const Ctracker_details& s = it->second;
            d.status = s.status;
            d.error = s.error;
            d.seeders = s.seeders;
            d.leechers = s.leechers;
            d.downloaded = s.downloaded;
            d.peers_received = s.peers_received;
        }
        if (next && d.url == *next)
            d.next_announce = state_ != st_idle ? 0 : std::max<int32_t>(next_attempt_ - now, 0);
        else
            d.next_announce = -1;
    }
}

bool Ctracker_client::timed_out(int32_t since, int32_t limit) const {
    // A clock set back counts as the time running out, so no exchange waits
    // for as long as the clock was moved.
    int32_t now = view_.now();
    return now - since > limit || now < since;
}

void Ctracker_client::raise_failures() {
    // Capped: a list of bad URLs fails in every pass, and the exponent would
    // otherwise grow until it overflowed.
    if (failures_ < max_failures)
        failures_++;
}

uint32_t Ctracker_client::new_transaction_id() {
    // Unpredictable ids keep a third party from answering in the tracker's name.
    transaction_id_ = secure_random_u32();
    return transaction_id_;
}

int Ctracker_client::pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    int highest = -1;
    if (state_ == st_idle)
        start_announce(read, write, error, highest);
    else if (state_ == st_resolving && lookup_)
        highest = lookup_->pre_select(read, write);
    else if (transfer_)
        highest = transfer_->pre_select(read, write, error);
    else if (socket_.handle() >= 0) {
        read.add(socket_);
        highest = socket_;
    }
    return highest;
}

void Ctracker_client::start_announce(Csocket_set& read, Csocket_set& write, Csocket_set& error,
                                     int& highest) {
    std::vector<std::string>& trackers = view_.trackers();
    int32_t now = view_.now();
    if (!view_.running() || now < next_attempt_ || tracker_index_ < 0 ||
        tracker_index_ >= static_cast<int>(trackers.size()) || !view_.accepting_peers())
        return;

    url_.write(trackers[tracker_index_]);
    if (!url_.valid()) {
        // No alert: a list of bad URLs is passed over at every pass.
        Ctracker_details& d = seen_[trackers[tracker_index_]];
        d.status = Ctracker_details::failed;
        d.error = "Tracker: invalid URL";
        raise_failures();
        end_exchange();
        return;
    }
    exchange_url_ = trackers[tracker_index_];
    exchange_error_.clear();
    seen_[exchange_url_].status = Ctracker_details::updating;
    std::string escaped_hash = query_escape(view_.info_hash());
    std::string port = number_text(url_.port);
    bool http = url_.http();
    alert(6, std::string("Tracker: URL: ") + url_.scheme() + "://" + url_.url_host() + ":" + port +
                 (http ? url_.path + query_separator(url_.path) : std::string("?")) +
                 "info_hash=" + escaped_hash);

    next_attempt_ = now + back_off(http ? http_base_wait : udp_base_wait, failures_);
    raise_failures();

    // A bind address of one family keeps the exchange to that family.
    Cnet_address bind = view_.bind_net_address();
    lookup_ = std::make_unique<Chost_lookup>(url_.host, bind, bind ? bind.family() : AF_UNSPEC);
    if (lookup_->status() == Chost_lookup::ls_pending) {
        state_ = st_resolving;
        highest = lookup_->pre_select(read, write);
        return;
    }
    if (lookup_->status() == Chost_lookup::ls_failed) {
        alert(3, "Tracker: gethostbyname failed");
        end_exchange();
        return;
    }
    resolved(lookup_->addresses());
    // The pass in which an announce starts waits for the exchange as well.
    if (state_ != st_idle)
        highest = pre_select(read, write, error);
}

void Ctracker_client::resolved(std::vector<Cnet_address> addresses) {
    lookup_.reset();
    addresses_ = std::move(addresses);
    address_index_ = 0;
    if (addresses_.empty()) {
        alert(3, "Tracker: gethostbyname failed");
        end_exchange();
        return;
    }
    if (url_.http())
        start_http();
    else
        connect_to(addresses_[0]);
}

bool Ctracker_client::next_udp_address() {
    if (address_index_ + 1 >= addresses_.size())
        return false;
    address_index_++;
    connect_to(addresses_[address_index_]);
    return true;
}

void Ctracker_client::connect_to(const Cnet_address& a) {
    socket_.close();
    state_ = st_idle; // stays idle when no socket can be had: tried again at next_attempt
    socket_.open_family(a.family(), SOCK_DGRAM);
    if (socket_.handle() < 0)
        return;
    Cnet_address bind = view_.bind_net_address();
    if (bind && socket_.bind(bind.with_port(0)) != 0) {
        socket_.close(); // like a socket that cannot be opened
        return;
    }
    if (socket_.connect(a.with_port(static_cast<uint16_t>(url_.port))) != 0 &&
        !Csocket::would_block(Csocket::last_error())) {
        socket_.close();
        next_udp_address();
        return;
    }
    alert(6, "Tracker: IPA: " + a.address_text());
    std::string request = udp_connect_request(new_transaction_id());
    if (socket_.send(request.data(), request.size()) != static_cast<int>(request.size())) {
        if (!next_udp_address())
            end_exchange();
        return;
    }
    alert(7, "Tracker: UDP: connect send");
    connect_sent_ = view_.now();
    state_ = st_udp_connecting;
}

void Ctracker_client::start_http() {
    alert(6, "Tracker: IPA: " + addresses_[0].address_text());
    std::string port = number_text(url_.port);
    std::string host = url_.url_host();
    Ccurl_transfer::Coptions o;
    http_url_ = std::string(url_.scheme()) + "://" + host + ":" + port +
                http_announce_target(url_, announce_fields());
    o.url = http_url_;
    // No Accept header, gzip offered; libcurl names the host (again after a
    // redirect).
    o.headers = {"Accept:", "accept-encoding: gzip"};
    // Connects to the addresses our own lookup found, in their order (IPv6
    // first); libcurl moves on to the next family when one fails.
    if (addresses_.size() > 1 || addresses_[0].address_text() != url_.host) {
        std::string list;
        for (const Cnet_address& a : addresses_)
            list += (list.empty() ? "" : ",") +
                    (a.is_v6() ? "[" + a.address_text() + "]" : a.address_text());
        o.resolve = host + ":" + port + ":" + list;
    }
    Cnet_address bind = view_.bind_net_address();
    o.bind = bind;
    o.family = bind ? bind.family() : AF_UNSPEC;
    o.multi = view_.curl_multi();
    o.reply_capacity = http_reply_capacity;
    o.stall_seconds = http_stall_seconds;
    transfer_ = std::make_unique<Ccurl_transfer>();
    http_received_ = 0;
    last_progress_ = view_.now();
    state_ = st_http_connecting;
    if (!transfer_->start(o)) {
        http_failed();
        return;
    }
    if (transfer_->status() == Ccurl_transfer::ts_running && transfer_->request_sent())
        state_ = st_http_receiving;
}

void Ctracker_client::post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    switch (state_) {
    case st_resolving:
        lookup_->post_select(read, write);
        if (lookup_->status() == Chost_lookup::ls_failed) {
            alert(3, "Tracker: gethostbyname failed");
            end_exchange();
        } else if (lookup_->status() == Chost_lookup::ls_done) {
            resolved(lookup_->addresses());
        }
        break;
    case st_http_connecting:
    case st_http_receiving:
        http_post_select(read, write, error);
        break;
    case st_udp_connecting:
    case st_udp_announcing:
        udp_post_select(read);
        break;
    default:
        break;
    }
}

void Ctracker_client::http_post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    transfer_->post_select(read, write, error);
    switch (transfer_->status()) {
    case Ccurl_transfer::ts_running:
        break;
    case Ccurl_transfer::ts_done:
        if (transfer_->redirects() > 0)
            alert(6, "Tracker: redirected to " + transfer_->effective_url());
        apply(parse_http_reply(static_cast<int>(transfer_->http_status()), transfer_->body(),
                               transfer_->received()));
        end_exchange();
        return;
    case Ccurl_transfer::ts_failed:
        http_failed();
        return;
    }
    if (transfer_->received() != http_received_) {
        http_received_ = transfer_->received();
        last_progress_ = view_.now();
    }
    if (state_ == st_http_connecting && transfer_->request_sent()) {
        state_ = st_http_receiving;
        last_progress_ = view_.now();
    }
    // libcurl bounds a stall in real time; this bound follows the torrent's
    // clock, which may be set back.
    if (timed_out(last_progress_, http_idle_timeout)) {
        alert(4, "Tracker: HTTP: recv failed: " + error_name(ETIMEDOUT));
        end_exchange();
    }
}

void Ctracker_client::http_failed() {
    // The words of the failures trackers have always had, libcurl's reason
    // for the rest.
    const Ccurl_transfer& t = *transfer_;
    int code = static_cast<int>(t.os_error());
    switch (t.failure()) {
    case Ccurl_transfer::tf_connect:
        alert(3, "Tracker: HTTP: connect failed: " + error_name(code ? code : ECONNREFUSED));
        break;
    case Ccurl_transfer::tf_stall:
        alert(4, "Tracker: HTTP: recv failed: " + error_name(ETIMEDOUT));
        break;
    case Ccurl_transfer::tf_receive:
        alert(4, "Tracker: HTTP: recv failed: " + error_name(code ? code : ECONNRESET));
        break;
    case Ccurl_transfer::tf_reply:
        alert(3, "Tracker: Invalid HTTP output");
        break;
    case Ccurl_transfer::tf_tls:
        alert(3, "Tracker: HTTPS: " + t.error());
        break;
    case Ccurl_transfer::tf_other:
        alert(3, "Tracker: HTTP: " + t.error());
        break;
    }
    end_exchange();
}

void Ctracker_client::udp_post_select(Csocket_set& read) {
    int32_t now = view_.now();
    if (read.has(socket_)) {
        unsigned char d[udp_datagram_capacity];
        int r = socket_.recv(d, sizeof d);
        size_t size = r > 0 ? static_cast<size_t>(r) : 0;
        if (state_ == st_udp_connecting) {
            // A family the tracker cannot be reached over (an ICMP error on
            // the connected socket) gives way to the next address.
            if (r < 0 && !Csocket::would_block(Csocket::last_error()) && next_udp_address())
                return;
            if (r > 0 && read_udp_connect_reply(d, size, transaction_id_, connection_id_)) {
                std::string request = announce_packet();
                if (socket_.send(request.data(), request.size()) !=
                    static_cast<int>(request.size())) {
                    end_exchange();
                    return;
                }
                alert(7, "Tracker: UDP: announce send");
                announce_sent_ = now;
                state_ = st_udp_announcing;
                return;
            }
        } else {
            Ctracker_reply reply;
            bool over_ipv6 =
                address_index_ < addresses_.size() && addresses_[address_index_].is_v6();
            if (r > 0 && read_udp_announce_reply(d, size, transaction_id_, reply, over_ipv6)) {
                apply(reply);
                end_exchange();
                return;
            }
        }
    }
    // Checked after an ignored datagram too, so a stream of strangers' datagrams
    // cannot keep the exchange waiting for ever.
    if (timed_out(state_ == st_udp_connecting ? connect_sent_ : announce_sent_,
                  udp_reply_timeout)) {
        if (state_ == st_udp_connecting && next_udp_address())
            return;
        alert(4, "Tracker: UDP: no reply");
        end_exchange();
    }
}

Cannounce Ctracker_client::announce_fields() {
    Cannounce a;
    a.info_hash = view_.info_hash();
    a.peer_id = view_.peer_id();
    a.downloaded = view_.downloaded();
    a.left = view_.left();
    a.uploaded = view_.uploaded();
    a.event = event_;
    a.public_ipa = view_.public_ipa();
    a.ipv6 = view_.public_ipv6();
    a.peer_port = static_cast<uint16_t>(view_.bound_peer_port());
    a.key = key_;
    // The event goes out once, with the first request built after it was set.
    event_ = event_none;
    return a;
}

std::string Ctracker_client::announce_packet() {
    std::string user, password;
    bool account = view_.tracker_account(url_.host, user, password);
    Cannounce a = announce_fields();
    return account ? udp_announce_request(connection_id_, new_transaction_id(), a, &user, &password)
                   : udp_announce_request(connection_id_, new_transaction_id(), a);
}

void Ctracker_client::apply(const Ctracker_reply& reply) {
    for (const Ctracker_note& n : reply.notes)
        alert(n.level, n.message);
    if (!reply.success)
        return;
    if (!exchange_url_.empty()) {
        Ctracker_details& d = seen_[exchange_url_];
        d.status = Ctracker_details::working;
        d.error.clear();
        d.seeders = reply.complete;
        d.leechers = reply.incomplete;
        d.downloaded = reply.downloaded;
        d.peers_received = static_cast<int>(reply.peers.size());
    }
    next_attempt_ = view_.now() + announce_wait(reply.interval);
    view_.set_swarm(reply.leechers, reply.seeders);
    failures_ = 0;
    for (const Cnet_address& peer : reply.peers)
        view_.add_new_peer(peer);
}

void Ctracker_client::end_exchange() {
    if (!exchange_url_.empty()) {
        // An exchange that did not come to a good reply leaves failures_ up.
        Ctracker_details& d = seen_[exchange_url_];
        if (failures_ != 0) {
            d.status = Ctracker_details::failed;
            d.error = exchange_error_.empty() ? "Tracker: no reply" : exchange_error_;
        }
        exchange_url_.clear();
        exchange_error_.clear();
    }
    socket_.close();
    lookup_.reset();
    transfer_.reset();
    addresses_.clear();
    address_index_ = 0;
    http_url_.clear();
    state_ = st_idle;
    std::vector<std::string>& trackers = view_.trackers();
    int count = static_cast<int>(trackers.size());
    if (failures_ == 0) {
        // The tracker that answered is tried first next time.
        if (tracker_index_ > 0 && tracker_index_ < count)
            std::swap(trackers[tracker_index_], trackers[0]);
        tracker_index_ = 0;
        return;
    }
    tracker_index_++;
    if (tracker_index_ < count) {
        next_attempt_ = 0;
        failures_--;
    } else
        tracker_index_ = 0;
}
