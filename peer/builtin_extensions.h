#pragma once

class Cpeer_link;

// Registers on a new link the extensions every link speaks: the peer lists,
// the info blocks and the extension protocol (ut_metadata and ut_pex, for
// torrents that are not private).
void add_builtin_extensions(Cpeer_link& link);
