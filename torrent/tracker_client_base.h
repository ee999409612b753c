#pragma once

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
};
