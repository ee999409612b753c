#include "tracker/udp_tracker.h"

#include <cstring>

#include <sys/socket.h>

#include "foundation/socket.h"
#include "tracker/udp_tracker_packets.h"

namespace {

// Datagrams moved per system call; recvmmsg and sendmmsg amortise the cost of
// the calls over the batch.
constexpr int batch_size = 64;
constexpr int socket_buffer_size = 4 << 20;

struct Cbatch {
    mmsghdr in[batch_size];
    iovec in_vectors[batch_size];
    sockaddr_in6 from[batch_size]; // or sockaddr_in, on an IPv4 socket
    unsigned char data[batch_size][udp_datagram_capacity];

    mmsghdr out[batch_size];
    iovec out_vectors[batch_size];
    unsigned char replies[batch_size][Cudp_tracker::max_reply_size];
};

} // namespace

void Cudp_tracker::prepare_socket(const Csocket& socket) {
    // Room for a few thousand datagrams (limited by net.core.rmem_max).
    int size = socket_buffer_size;
    setsockopt(socket.handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(socket.handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (tuned_sockets_[0] != socket.handle()) {
        tuned_sockets_[1] = tuned_sockets_[0];
        tuned_sockets_[0] = socket.handle();
    }
}

int Cudp_tracker::receive(const Csocket& socket, int32_t now) {
    if (now - last_clean_ > clean_interval)
        expire(now);
    int fd = socket.handle();
    if (fd < 0)
        return 0;
    if (fd != tuned_sockets_[0] && fd != tuned_sockets_[1])
        prepare_socket(socket);
    static thread_local Cbatch batch;
    int total = 0;
    while (total < max_datagrams_per_receive) {
        for (int i = 0; i < batch_size; i++) {
            batch.in_vectors[i] = {batch.data[i], udp_datagram_capacity};
            batch.in[i] = {};
            batch.in[i].msg_hdr.msg_iov = &batch.in_vectors[i];
            batch.in[i].msg_hdr.msg_iovlen = 1;
            batch.in[i].msg_hdr.msg_name = &batch.from[i];
            batch.in[i].msg_hdr.msg_namelen = sizeof(sockaddr_in6);
        }
        int count = recvmmsg(fd, batch.in, batch_size, MSG_DONTWAIT, nullptr);
        if (count <= 0)
            break;
        total += count;
        received_ += static_cast<uint64_t>(count);
        int replies = 0;
        for (int i = 0; i < count; i++) {
            const msghdr& h = batch.in[i].msg_hdr;
            // An IPv4 sender on a dual-stack socket (::ffff:a.b.c.d) counts
            // as IPv4; its reply goes back to the address as the socket gave it.
            Cnet_address from = Cnet_address::from_sockaddr(
                reinterpret_cast<const sockaddr*>(&batch.from[i]), h.msg_namelen);
            if (from.empty())
                continue;
            size_t size =
                handle(batch.data[i], batch.in[i].msg_len, from, now, batch.replies[replies]);
            if (!size)
                continue;
            batch.out_vectors[replies] = {batch.replies[replies], size};
            batch.out[replies] = {};
            batch.out[replies].msg_hdr.msg_iov = &batch.out_vectors[replies];
            batch.out[replies].msg_hdr.msg_iovlen = 1;
            batch.out[replies].msg_hdr.msg_name = &batch.from[i];
            batch.out[replies].msg_hdr.msg_namelen = h.msg_namelen;
            replies++;
        }
        // A failed send is not noticed: the peer asks again.
        for (int done = 0; done < replies;) {
            int r =
                sendmmsg(fd, batch.out + done, static_cast<unsigned>(replies - done), MSG_DONTWAIT);
            if (r <= 0)
                break;
            done += r;
            sent_ += static_cast<uint64_t>(r);
        }
        if (count < batch_size)
            break;
    }
    return total;
}
