#pragma once

class Cpeer_link;

// Registers on a new link the extensions every link speaks with a remote
// that set peer_exchange_bit: the peer lists and the info blocks.
void add_builtin_extensions(Cpeer_link& link);
