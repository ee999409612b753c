#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dht/node_id.h"
#include "foundation/bencode.h"
#include "foundation/net_address.h"

// KRPC, the DHT's bencoded messages over UDP: queries ("y" "q"), responses
// ("y" "r") and errors ("y" "e").
namespace krpc {

// Datagrams longer than this are dropped unread.
constexpr size_t max_datagram = 1500;
// Transaction ids longer than this are not echoed.
constexpr size_t max_transaction = 16;

enum error_code {
    generic_error = 201,
    server_error = 202,
    protocol_error = 203,
    method_unknown = 204
};

struct Cmessage {
    enum t_kind { query, response, error };
    t_kind kind = query;
    std::string transaction;
    std::string method;  // queries
    Cbencode_value body; // "a" of a query, "r" of a response
    int64_t error_number = 0;
    std::string error_text;
    // The sender's id ("id" of the body); nothing when missing.
    Cnode_id sender;
    bool has_sender = false;
    // The "ip" a responder saw us at (BEP 42); nothing when absent.
    Cnet_address seen_at;
};

// False for anything that is not a KRPC message: too long, not bencode, no
// "t" or "y", an unknown "y". `m.transaction` is set as soon as it is read,
// so that an error can be answered even when the rest is wrong.
bool parse(std::string_view datagram, Cmessage& m);

// A node as the "nodes"/"nodes6" strings carry it: its id and address.
struct Cnode_info {
    Cnode_id id;
    Cnet_address address;
};
// 26-byte (IPv4) or 38-byte (IPv6) entries; bad ones and ports of 0 are skipped,
// at most `limit` kept.
std::vector<Cnode_info> read_nodes(std::string_view s, bool v6, size_t limit = 64);
std::string write_node(const Cnode_info& n);
// The "values" list of compact peers of one family; others are skipped.
std::vector<Cnet_address> read_values(const Cbencode_value& values, size_t limit = 200);

std::string encode_query(std::string_view transaction, std::string_view method,
                         Cbencode_value args);
std::string encode_response(std::string_view transaction, Cbencode_value values,
                            const Cnet_address& to);
std::string encode_error(std::string_view transaction, int code, std::string_view text);

} // namespace krpc
