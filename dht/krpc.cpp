/*
 * Translates between raw datagrams and KRPC messages. `parse` checks the envelope first, then the
 * part that belongs to the message kind, filling a `Cmessage` as it goes; the encoders build the
 * same layout in the other direction. The remaining functions convert the compact strings in which
 * nodes and peers travel inside a body.
 */
#include "dht/krpc.h"

namespace krpc {

bool parse(std::string_view datagram, Cmessage& m) {
    // A bencoded dictionary begins with 'd', so most foreign traffic is turned away here without
    // running the parser.
    if (datagram.size() > max_datagram || datagram.empty() || datagram[0] != 'd')
        return false;
    Cbencode_value v;
    if (v.parse(datagram) != 0 || v.type() != Cbencode_value::vt_dictionary)
        return false;
    const Cbencode_value& t = v.find("t");
    if (t.type() != Cbencode_value::vt_string || t.string().size() > max_transaction)
        return false;
    m.transaction = t.string();
    const std::string& y = v.find("y").string();
    if (y == "q") {
        m.kind = Cmessage::query;
        m.method = v.find("q").string();
        m.body = v.find("a");
    } else if (y == "r") {
        m.kind = Cmessage::response;
        m.body = v.find("r");
    } else if (y == "e") {
        m.kind = Cmessage::error;
        const Cbencode_value& e = v.find("e");
        // Both elements are optional: a short list leaves the number or the text at its default.
        // The text is cut to 200 bytes because the remote side chooses its length.
        if (e.list().size() >= 1)
            m.error_number = e.list()[0].integer();
        if (e.list().size() >= 2)
            m.error_text = e.list()[1].string().substr(0, 200);
        // Errors leave early because they carry a list and no body dictionary, which the check
        // below would reject. `sender` and `seen_at` stay unset for them.
        return true;
    } else {
        return false;
    }
    if (m.body.type() != Cbencode_value::vt_dictionary)
        return false;
    const std::string& id = m.body.find("id").string();
    // A missing id or one of the wrong length does not fail the parse, so callers must test
    // `has_sender` before using `sender`.
    m.has_sender = id.size() == Cnode_id::size;
    if (m.has_sender)
        m.sender = Cnode_id::from(id);
    // Read from the top level of the message, beside "r", which is where `encode_response` puts
    // it.
    const std::string& ip = v.find("ip").string();
    if (auto a = Cnet_address::from_compact(ip))
        m.seen_at = *a;
    return true;
}

std::vector<Cnode_info> read_nodes(std::string_view s, bool v6, size_t limit) {
    std::vector<Cnode_info> out;
    // 20 bytes of id, 4 or 16 of address and 2 of port: 26 or 38.
    size_t entry = v6 ? 38 : 26;
    // A cut-off tail is ignored: 60 bytes of IPv4 entries give two nodes and leave 8 bytes unread.
    // Skipped entries do not count towards `limit`.
    for (size_t at = 0; at + entry <= s.size() && out.size() < limit; at += entry) {
        auto a = Cnet_address::from_compact(s.substr(at + 20, entry - 20));
        if (!a || a->port() == 0 || a->is_any())
            continue;
        out.push_back({Cnode_id::from(s.substr(at, 20)), *a});
    }
    return out;
}

std::string write_node(const Cnode_info& n) {
    return n.id.str() + n.address.compact();
}

std::vector<Cnet_address> read_values(const Cbencode_value& values, size_t limit) {
    std::vector<Cnet_address> out;
    for (const Cbencode_value& v : values.list()) {
        if (out.size() >= limit)
            break;
        auto a = Cnet_address::from_compact(v.string());
        if (a && a->port() != 0 && !a->is_any())
            out.push_back(*a);
    }
    return out;
}

std::string encode_query(std::string_view transaction, std::string_view method,
                         Cbencode_value args) {
    Cbencode_value m(Cbencode_value::vt_dictionary);
    // The keys are set in the sorted order that bencode requires of dictionaries.
    m.set("a", std::move(args));
    m.set("q", Cbencode_value(method));
    m.set("t", Cbencode_value(transaction));
    m.set("y", "q");
    Cbuffer b = m.encode();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string encode_response(std::string_view transaction, Cbencode_value values,
                            const Cnet_address& to) {
    Cbencode_value m(Cbencode_value::vt_dictionary);
    m.set("ip", to.compact());
    m.set("r", std::move(values));
    m.set("t", Cbencode_value(transaction));
    m.set("y", "r");
    Cbuffer b = m.encode();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string encode_error(std::string_view transaction, int code, std::string_view text) {
    Cbencode_value e(Cbencode_value::vt_list);
    // Code first, then text: `parse` reads them by position.
    e.append(code);
    e.append(Cbencode_value(text));
    Cbencode_value m(Cbencode_value::vt_dictionary);
    m.set("e", std::move(e));
    m.set("t", Cbencode_value(transaction));
    m.set("y", "e");
    Cbuffer b = m.encode();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

} // namespace krpc
