// An admin link fed arbitrary bytes over a socket pair, in chunks whose size
// the first input byte chooses, with replies drained from the other end.
#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/admin_link.h"
#include "foundation/bencode.h"
#include "foundation/socket_set.h"

namespace {

// Answers like the server does: an empty dictionary, or a large one for
// "big", so replies also overflow the send ring.
class Cecho : public Cadmin_handler {
public:
    Cbencode_value admin_request(const Cbencode_value& request) override {
        Cbencode_value reply(Cbencode_value::vt_dictionary);
        if (request.find("action").string() == "big")
            reply.set("pad", std::string(100000, 'p'));
        else
            reply.set("action", request.find("action"));
        return reply;
    }
};

void drain(int fd) {
    char b[65536];
    while (read(fd, b, sizeof b) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    size_t chunk = 1 + data[0] % 64 * 97;
    data++;
    size--;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair))
        return 0;
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    Cecho handler;
    Cnet_address remote;
    Cadmin_link link(handler, remote, Csocket(pair[0]));
    Csocket_set r, w, e;
    size_t at = 0;
    for (int round = 0; round < 10000 && !link.closed(); round++) {
        if (at < size) {
            ssize_t n = write(pair[1], data + at, std::min(chunk, size - at));
            if (n > 0)
                at += n;
        }
        r.clear();
        w.clear();
        e.clear();
        link.pre_select(r, w, e);
        wait_sets(r, w, e, 0);
        link.post_select(r, w, e);
        drain(pair[1]);
        if (at >= size && !link.unsent())
            break;
    }
    close(pair[1]);
    return 0;
}
