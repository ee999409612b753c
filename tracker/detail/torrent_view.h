#pragma once

#include <memory>

#include "tracker/tracker_client.h"

class Ctorrent;
class Ctracker_accounts;

// The tracker client's view of an engine torrent and its server.
std::unique_ptr<Ctracker_torrent_view> make_torrent_view(Ctorrent& torrent,
                                                         const Ctracker_accounts* accounts);
