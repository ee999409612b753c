#pragma once

#include "foundation/net_address.h"

// A global IPv6 address of this host to tell trackers: `bind` itself when it
// is one; nothing when it is an address of another kind (connections keep
// to it); else the source address the routing table picks for the IPv6
// internet (found by connecting a UDP socket, which sends nothing), when it
// is global. Nothing without IPv6 routes.
Cnet_address global_ipv6_address(const Cnet_address& bind);
