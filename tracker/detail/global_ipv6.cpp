#include "tracker/detail/global_ipv6.h"

#include <sys/socket.h>

#include "foundation/socket.h"

Cnet_address global_ipv6_address(const Cnet_address& bind) {
    if (bind)
        return bind.is_v6() && bind.is_global() ? bind.with_port(0) : Cnet_address();
    // Any address of the global unicast range routes like the internet does.
    static const std::optional<Cnet_address> internet = Cnet_address::parse("[2001:4860::1]:9");
    Csocket s;
    s.open_family(AF_INET6, SOCK_DGRAM);
    if (s.handle() < 0 || !internet || s.connect(*internet) != 0)
        return {};
    Cnet_address source = s.local_endpoint();
    return source.is_v6() && source.is_global() ? source.with_port(0) : Cnet_address();
}
