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
#include "tracker/announce.h"
#include "tracker/detail/secure_random.h"
#include "tracker/detail/torrent_view.h"
#include "tracker/host_lookup.h"
#include "tracker/http_tracker_reply.h"
#include "tracker/udp_tracker_packets.h"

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

} // namespace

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
    view_.alert(Calert(now_seconds(), level, message, ""));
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
    else if (socket_.handle() >= 0) {
        if (state_ == st_http_connecting) {
            write.add(socket_);
            error.add(socket_);
        }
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
        raise_failures();
        end_exchange();
        return;
    }
    std::string escaped_hash = query_escape(view_.info_hash());
    std::string port = number_text(url_.port);
    if (url_.protocol == Ctracker_url::tp_http)
        alert(6, "Tracker: URL: http://" + url_.host + ":" + port + url_.path +
                     query_separator(url_.path) + "info_hash=" + escaped_hash);
    else
        alert(6, "Tracker: URL: udp://" + url_.host + ":" + port + "?info_hash=" + escaped_hash);

    bool http = url_.protocol == Ctracker_url::tp_http;
    next_attempt_ = now + back_off(http ? http_base_wait : udp_base_wait, failures_);
    raise_failures();

    socket_.open(http ? SOCK_STREAM : SOCK_DGRAM);
    if (socket_.handle() < 0)
        return;
    if (uint32_t bind_ipa = view_.bind_ipa(); bind_ipa && socket_.bind(bind_ipa, 0) != 0) {
        socket_.close(); // like a socket that cannot be opened
        return;
    }

    lookup_ = std::make_unique<Chost_lookup>(url_.host);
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
    uint32_t ipa = lookup_->ipa();
    lookup_.reset();
    connect_to(ipa);
    if (state_ != st_idle) {
        // The pass in which an announce starts waits for the connect as well.
        write.add(socket_);
        error.add(socket_);
        read.add(socket_);
        highest = socket_;
    }
}

void Ctracker_client::connect_to(uint32_t ipa) {
    if (socket_.connect(ipa, htons(static_cast<uint16_t>(url_.port))) != 0 &&
        !Csocket::would_block(Csocket::last_error())) {
        // Stays idle; the same tracker is tried again at next_attempt.
        socket_.close();
        state_ = st_idle;
        return;
    }
    alert(6, "Tracker: IPA: " + ipa_text(ipa));
    int32_t now = view_.now();
    if (url_.protocol == Ctracker_url::tp_udp) {
        std::string request = udp_connect_request(new_transaction_id());
        if (socket_.send(request.data(), request.size()) != static_cast<int>(request.size())) {
            end_exchange();
            return;
        }
        alert(7, "Tracker: UDP: connect send");
        connect_sent_ = now;
        state_ = st_udp_connecting;
        return;
    }
    reply_.assign(http_reply_capacity, '\0');
    reply_size_ = 0;
    last_progress_ = now;
    state_ = st_http_connecting;
}

void Ctracker_client::post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    switch (state_) {
    case st_resolving:
        lookup_->post_select(read, write);
        if (lookup_->status() == Chost_lookup::ls_failed) {
            alert(3, "Tracker: gethostbyname failed");
            end_exchange();
        } else if (lookup_->status() == Chost_lookup::ls_done) {
            uint32_t ipa = lookup_->ipa();
            lookup_.reset();
            connect_to(ipa);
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
    if (state_ == st_http_connecting) {
        bool writable = write.has(socket_);
        if (writable || error.has(socket_)) {
            // poll marks a failed connect writable too: the socket's error
            // decides, as a failed connect shows in the error set of select.
            int code = 0;
            socklen_t size = sizeof code;
            if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
                code = errno;
            if (code) {
                alert(3, "Tracker: HTTP: connect failed: " + error_name(code));
                end_exchange();
                return;
            }
            if (writable) {
                std::string request = http_announce_request(url_, announce_fields());
                if (socket_.send(request.data(), request.size()) !=
                    static_cast<int>(request.size())) {
                    end_exchange();
                    return;
                }
                state_ = st_http_receiving;
                last_progress_ = view_.now();
                return;
            }
        }
    } else if (read.has(socket_)) {
        http_receive();
        if (state_ != st_http_receiving)
            return;
    }
    if (timed_out(last_progress_, http_idle_timeout)) {
        // A tracker that stops sending fails like a broken connection.
        alert(4, "Tracker: HTTP: recv failed: " + error_name(ETIMEDOUT));
        end_exchange();
    }
}

void Ctracker_client::http_receive() {
    for (;;) {
        size_t room = reply_.size() - reply_size_;
        int r = room ? socket_.recv(reply_.data() + reply_size_, room) : 0;
        if (r < 0) {
            int code = Csocket::last_error();
            if (Csocket::would_block(code))
                return;
            alert(4, "Tracker: HTTP: recv failed: " + error_name(code));
            end_exchange();
            return;
        }
        if (r == 0) {
            // The end of the reply, or the end of the buffer: parse what came.
            reply_.resize(reply_size_);
            apply(parse_http_reply(reply_));
            end_exchange();
            return;
        }
        reply_size_ += static_cast<size_t>(r);
        last_progress_ = view_.now();
    }
}

void Ctracker_client::udp_post_select(Csocket_set& read) {
    int32_t now = view_.now();
    if (read.has(socket_)) {
        unsigned char d[udp_datagram_capacity];
        int r = socket_.recv(d, sizeof d);
        size_t size = r > 0 ? static_cast<size_t>(r) : 0;
        if (state_ == st_udp_connecting) {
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
            if (r > 0 && read_udp_announce_reply(d, size, transaction_id_, reply)) {
                apply(reply);
                end_exchange();
                return;
            }
        }
    }
    // Checked after an ignored datagram too, so a stream of strangers' datagrams
    // cannot keep the exchange waiting for ever.
    if (timed_out(state_ == st_udp_connecting ? connect_sent_ : announce_sent_, udp_reply_timeout))
        end_exchange();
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
    next_attempt_ = view_.now() + announce_wait(reply.interval);
    view_.set_swarm(reply.leechers, reply.seeders);
    failures_ = 0;
    for (const auto& [ipa, port] : reply.peers)
        view_.add_new_peer(ipa, port);
}

void Ctracker_client::end_exchange() {
    socket_.close();
    lookup_.reset();
    reply_.clear();
    reply_.shrink_to_fit();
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
