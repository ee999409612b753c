#pragma once

#include <vector>

#include "torrent/torrent_details.h"

class Csocket_set;

// A torrent's announce client, as the torrent sees it. The tracker subsystem
// implements it; the torrent owns it (`tracker`) and drives it from its own
// pre_select / post_select once its check pass has ended.
class Ctracker_client_base {
public:
    // Values of set_event.
    static constexpr int event_none = 0;
    static constexpr int event_completed = 1;
    static constexpr int event_started = 2;
    static constexpr int event_stopped = 3;

    virtual ~Ctracker_client_base() = default;

    // Adds the client's socket to the sets; returns its handle (or -1).
    virtual int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) = 0;
    virtual void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) = 0;
    // Stores the event for the next announce and makes an idle client announce
    // at the next pass. The torrent calls it with event_completed when its
    // `left` reaches 0.
    virtual void set_event(int event) = 0;
    // Makes an idle client announce at the next pass, event unchanged (the
    // server's `announce`).
    virtual void announce_now() = 0;
    // Fills in what the client knows of each tracker of `trackers` (found by
    // `url`; their tiers are the torrent's): status, last error, the counts
    // and peers of the last good reply, and the wait before the next
    // announce. A client that keeps no such record leaves them as they are.
    virtual void tracker_states(std::vector<Ctracker_details>& /*trackers*/) const {}
};
