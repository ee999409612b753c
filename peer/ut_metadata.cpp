#include "peer/ut_metadata.h"

#include "foundation/alert.h"
#include "foundation/bencode.h"
#include "foundation/text.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

namespace {

enum { request = 0, data = 1, reject = 2 };

// Seconds a peer that sent most of a wrong dictionary stays refused.
constexpr int32_t wrong_dictionary_refusal = 3600;

std::string head(int type, int piece, int64_t total_size = -1) {
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("msg_type", type);
    d.set("piece", piece);
    if (total_size >= 0)
        d.set("total_size", total_size);
    Cbuffer b = d.encode();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

} // namespace

bool parse_ut_metadata(std::string_view payload, Cut_metadata_message& out) {
    Cbencode_value v;
    if (v.parse(payload) || v.type() != Cbencode_value::vt_dictionary)
        return false;
    // The block follows the dictionary: only a dictionary in its one
    // encoding tells where.
    Cbuffer encoded = v.encode();
    std::string_view e(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    if (payload.substr(0, e.size()) != e)
        return false;
    const Cbencode_value& type = v.find("msg_type");
    const Cbencode_value& piece = v.find("piece");
    if (!v.has("msg_type") || !v.has("piece") || type.type() != Cbencode_value::vt_int ||
        piece.type() != Cbencode_value::vt_int || piece.integer() < 0 ||
        piece.integer() > INT32_MAX)
        return false;
    out.type = type.integer();
    out.piece = piece.integer();
    const Cbencode_value& total = v.find("total_size");
    out.total_size =
        v.has("total_size") && total.type() == Cbencode_value::vt_int ? total.integer() : -1;
    out.head_size = e.size();
    return true;
}

Cut_metadata::~Cut_metadata() {
    torrent_.metadata_fetch.give_back_all(this);
}

void Cut_metadata::remote_handshake(Cpeer_link& link, Cextension_protocol& protocol) {
    remote_size_ = protocol.remote().metadata_size;
    alerted_ = false;
    offer_size(link);
}

bool Cut_metadata::offer_size(Cpeer_link& link) {
    Cmetadata_fetch& fetch = torrent_.metadata_fetch;
    if (!torrent_.wants_info() || remote_size_ < 0)
        return false;
    auto verdict = fetch.offer_size(remote_size_);
    if (verdict == Cmetadata_fetch::size_verdict::taken)
        return true;
    // Said once per handshake; the remote is asked again should the size
    // it disagrees with be thrown away (a wrong dictionary).
    if (!alerted_) {
        alerted_ = true;
        if (verdict == Cmetadata_fetch::size_verdict::too_large)
            link.alert(4, "Peer: metadata size " + std::to_string(remote_size_) + " refused");
        else
            link.alert(4, "Peer: metadata size " + std::to_string(remote_size_) +
                              " refused: other peers say " + std::to_string(fetch.size()));
    }
    return false;
}

void Cut_metadata::handle(Cpeer_link& link, Cextension_protocol& protocol,
                          const unsigned char* payload, size_t n) {
    std::string_view bytes(reinterpret_cast<const char*>(payload), n);
    Cut_metadata_message m;
    if (!parse_ut_metadata(bytes, m))
        return;
    int index = static_cast<int>(m.piece);
    switch (m.type) {
    case request:
        if (torrent_.info.empty() || waiting_.size() >= max_waiting)
            protocol.send(link, name, head(reject, index));
        else
            waiting_.push_back(index);
        break;
    case data:
        take(link, index, bytes.substr(m.head_size), m.total_size);
        break;
    case reject:
        forget(index);
        torrent_.metadata_fetch.give_back(this, index);
        paused_until_ = peer_wire::now() + pause_after_refusal;
        break;
    default:
        break;
    }
}

void Cut_metadata::forget(int index) {
    for (auto it = asked_.begin(); it != asked_.end(); ++it)
        if (it->index == index) {
            asked_.erase(it);
            return;
        }
}

void Cut_metadata::take(Cpeer_link& link, int index, std::string_view bytes, int64_t total) {
    bool was_asked = false;
    for (const Casked& a : asked_)
        was_asked |= a.index == index;
    Cmetadata_fetch& fetch = torrent_.metadata_fetch;
    if (!was_asked || !torrent_.wants_info() || total != fetch.size())
        return;
    forget(index);
    switch (fetch.add(this, link.remote_address(), index, bytes, torrent_.info_hash)) {
    case Cmetadata_fetch::result::partial:
    case Cmetadata_fetch::result::ignored:
        return;
    case Cmetadata_fetch::result::bad: {
        Cnet_address worst = fetch.worst_sender();
        torrent_.alert(Calert(now_seconds(), 4,
                              "Peer: refused after sending most of a wrong info dictionary",
                              worst.address_text()));
        torrent_.refused_peers[worst] =
            static_cast<int32_t>(now_seconds() + wrong_dictionary_refusal);
        return;
    }
    case Cmetadata_fetch::result::complete:
        break;
    }
    std::string whole = fetch.bytes();
    fetch.clear();
    torrent_.set_info(whole);
}

void Cut_metadata::serve(Cpeer_link& link, Cextension_protocol& protocol) {
    const Cbuffer& info = torrent_.info;
    while (!waiting_.empty() && link.send_queue().size() < 4) {
        int index = waiting_.front();
        waiting_.pop_front();
        int64_t start = int64_t(index) * Cmetadata_fetch::block_size;
        int64_t size = static_cast<int64_t>(info.size());
        if (info.empty() || start >= size) {
            protocol.send(link, name, head(reject, index));
            continue;
        }
        size_t length =
            static_cast<size_t>(std::min<int64_t>(Cmetadata_fetch::block_size, size - start));
        std::string m = head(data, index, size);
        m.append(reinterpret_cast<const char*>(info.data() + start), length);
        protocol.send(link, name, m);
    }
}

void Cut_metadata::step(Cpeer_link& link, Cextension_protocol& protocol) {
    serve(link, protocol);
    if (!torrent_.wants_info() || !protocol.remote_offers(name))
        return;
    if (!offer_size(link))
        return;
    Cmetadata_fetch& fetch = torrent_.metadata_fetch;
    int64_t now = peer_wire::now();
    // A block left unanswered goes to another remote (the fetch hands it
    // on after its timeout); this one is left alone for a while.
    for (auto it = asked_.begin(); it != asked_.end();)
        if (now - it->time > Cmetadata_fetch::request_timeout) {
            fetch.give_back(this, it->index);
            it = asked_.erase(it);
            paused_until_ = now + pause_after_refusal;
        } else {
            ++it;
        }
    if (now < paused_until_)
        return;
    while (asked_.size() < max_asked) {
        int index = fetch.next_block(this, now);
        if (index < 0)
            return;
        protocol.send(link, name, head(request, index));
        asked_.push_back({index, now});
    }
}
