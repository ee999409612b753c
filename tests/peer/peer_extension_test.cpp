// Messages beyond the core ones reach the extension registered for their id
// on a link built in memory; the built-in info blocks are one of them.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "peer/peer_extension.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

namespace {

class Crecording_extension : public Cpeer_extension {
public:
    void handle(Cpeer_link&, unsigned char id, const unsigned char* payload, size_t size) override {
        seen.push_back(char(id) + std::string(reinterpret_cast<const char*>(payload), size));
    }
    std::vector<std::string> seen;
};

void deliver(Cpeer_link& link, const std::string& message) {
    link.handle_message(reinterpret_cast<const unsigned char*>(message.data()), message.size());
}

} // namespace

TEST(Peer_extension, messages_go_to_the_extension_of_their_id) {
    Ctorrent t(nullptr);
    t.info = Cbuffer(std::string(5000, 'i'));
    Cpeer_link link(t, Cnet_address::v4(htonl(0x7f000001), 6881), Cnet_address());
    auto first = std::make_unique<Crecording_extension>();
    auto second = std::make_unique<Crecording_extension>();
    Crecording_extension& a = *first;
    Crecording_extension& b = *second;
    link.add_extension({30, 31}, std::move(first));
    // 31 stays with the first; 9 with the built-in info blocks.
    link.add_extension({31, 32, peer_wire::msg_get_info}, std::move(second));
    deliver(link, std::string("\x1ehello", 6));
    deliver(link, std::string("\x1f", 1));
    deliver(link, std::string("\x20xy", 3));
    deliver(link, std::string("\x21unknown", 8)); // no extension: dropped
    EXPECT_EQ(a.seen, (std::vector<std::string>{"\x1ehello", "\x1f"}));
    EXPECT_EQ(b.seen, (std::vector<std::string>{"\x20xy"}));
    // From a remote that did not set the peer lists' bit, id 9 is the DHT
    // port: ignored, the link stays.
    deliver(link, std::string("\x09\x1a\xe1", 3));
    deliver(link, std::string("\x09\0\0\0\x01", 5));
    EXPECT_TRUE(link.send_queue().empty());
    EXPECT_NE(link.state(), Cpeer_link_base::state_closed);
    // With the bit, the info blocks answer a get_info for block 1: the last
    // 904 bytes (after this side's handshake).
    t.info_hash = std::string(20, 'h');
    std::string head = peer_wire::handshake(t.info_hash, "-XX0000-raw-peer-id!").substr(0, 48);
    head[27] = char(peer_wire::peer_exchange_bit);
    ASSERT_TRUE(link.accept_handshake(head));
    deliver(link, std::string("\x09\0\0\0\x01", 5));
    ASSERT_EQ(link.send_queue().size(), 2u);
    const Cbuffer& reply = link.send_queue().back().data;
    EXPECT_EQ(reply.size(), size_t(peer_wire::info_head_size) + 904);
    EXPECT_EQ(reply.data()[4], peer_wire::msg_info);
}
