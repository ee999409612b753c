#pragma once

#include <cstddef>
#include <vector>

// One of the read, write and error sets of the select convention: any number
// of handles (not a bitmap, so any descriptor value fits; poll(2) has no
// count cap either). After wait_sets() each set holds only the handles that
// are ready.
class Csocket_set {
public:
    // False (and nothing added) only when the handle is negative (a null
    // socket). A handle added twice is kept once by wait_sets().
    bool add(int handle);
    // Binary search once the set is sorted (always after wait_sets()), a
    // linear scan while handles are still being added out of order.
    bool has(int handle) const;
    void clear();
    size_t size() const { return handles_.size(); }
    const std::vector<int>& handles() const { return handles_; }
    // Sorts the handles and drops copies, so that has() searches in
    // logarithmic time again after adds.
    void sort_unique();

private:
    friend int wait_sets(Csocket_set&, Csocket_set&, Csocket_set&, int);
    std::vector<int> handles_;
    bool sorted_ = true; // ascending without duplicates
};

// Waits with poll(2) until a handle of the sets is ready or timeout_ms passed
// (-1 waits without end; with every set empty it just sleeps). Rewrites each
// set to its ready handles, sorted:
// - read: data, a connection to accept, or the socket closed or failed;
// - write: room to send, or the socket failed (so a failed connect wakes it);
// - error: the socket failed (as a failed non-blocking connect) or has
//   urgent data.
// A descriptor that is not open is reported in every set it was asked for, so
// that its owner's next call fails and drops it.
// Returns the number of ready entries over the three sets (a handle ready in
// two sets counts twice), 0 when the wait timed out or was interrupted by a
// signal (the sets are then empty), or -1 with errno set (sets empty).
int wait_sets(Csocket_set& read, Csocket_set& write, Csocket_set& error, int timeout_ms);
