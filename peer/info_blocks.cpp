#include "peer/info_blocks.h"

#include <cstring>

#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

using namespace peer_wire;

void Cinfo_blocks::handle(Cpeer_link& link, unsigned char id, const unsigned char* payload,
                          size_t n) {
    if (id == msg_get_info)
        serve(link, payload, n);
    else
        take(link, payload, n);
}

void Cinfo_blocks::serve(Cpeer_link& link, const unsigned char* payload, size_t n) {
    if (n < 4)
        return;
    int32_t block = static_cast<int32_t>(read32(payload));
    // Block -1 (and every other negative number) names no block: no answer.
    if (block < 0)
        return;
    const Cbuffer& info = link.torrent().info;
    int64_t start = int64_t(block) * info_block_size;
    int64_t size = static_cast<int64_t>(info.size());
    if (start >= size)
        return;
    size_t length = static_cast<size_t>(std::min<int64_t>(info_block_size, size - start));
    Cbuffer b(info_head_size + length);
    unsigned char* p = b.write_start(info_head_size + length);
    write32(p, static_cast<uint32_t>(info_head_size + length - 4));
    p[4] = msg_info;
    write32(p + 5, static_cast<uint32_t>(block));
    std::memcpy(p + info_head_size, info.data() + start, length);
    link.queue(std::move(b));
}

void Cinfo_blocks::step(Cpeer_link& link) {
    Ctorrent& torrent = link.torrent();
    if (link.state() != Cpeer_link::state_connected || !torrent.wants_info())
        return;
    // An unanswered ask (a remote without the dictionary, or one that lets
    // it wait) is made again after a while.
    if (asked_ >= 0 && now() - asked_time_ <= keep_alive_interval)
        return;
    int64_t block = torrent.info_assembly.held() / info_block_size;
    Cbuffer b(get_info_size);
    unsigned char* p = b.write_start(get_info_size);
    write32(p, get_info_size - 4);
    p[4] = msg_get_info;
    write32(p + 5, static_cast<uint32_t>(block));
    link.queue(std::move(b));
    asked_ = static_cast<int32_t>(block);
    asked_time_ = now();
}

void Cinfo_blocks::take(Cpeer_link& link, const unsigned char* payload, size_t n) {
    // Only the block asked for is taken: a remote cannot push a dictionary.
    if (n < 4 || asked_ < 0 || static_cast<int32_t>(read32(payload)) != asked_)
        return;
    int64_t offset = int64_t(asked_) * info_block_size;
    asked_ = -1;
    std::string_view bytes(reinterpret_cast<const char*>(payload + 4), n - 4);
    if (bytes.size() > size_t(info_block_size))
        return;
    link.torrent().add_info_block(offset, bytes, bytes.size() < size_t(info_block_size));
    step(link);
}
