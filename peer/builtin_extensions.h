#pragma once

class Cpeer_link;

// Registers on a new link the extensions every link speaks: with a remote
// that set peer_exchange_bit the peer lists and the info blocks; with one
// that set extension_protocol_bit the extension protocol (ut_metadata and
// ut_pex, for torrents that are not private).
void add_builtin_extensions(Cpeer_link& link);
