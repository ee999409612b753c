#pragma once

#include <string>
#include <string_view>

// The client and version a peer id names, for the peer list: the Azureus
// form ("-LT2080-..." is "libtorrent 2.0.8.0"), the Shadow form
// ("S58B-----..." is "Shadow 5.8.11"), Mainline's ("M7-4-0--..."), and our
// own ("ZEV022--..." with our mark is "Harvane 0.2.2"). An id of no known
// form is shown as its printable bytes, the others as '.' (hexadecimal when
// none is printable); an empty id gives an empty name.
std::string peer_client_name(std::string_view peer_id);
