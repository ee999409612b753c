#pragma once

#include <cstddef>
#include <vector>

// One of the read, write and error sets of the select convention: up to
// `capacity` handles by count (not a bitmap, so any descriptor value fits).
// After wait_sets() each set holds only the handles that are ready.
class Csocket_set {
public:
    static constexpr size_t capacity = 1024;

    // False (and nothing added) when the set is full.
    bool add(int handle);
    bool has(int handle) const;
    void clear();
    size_t size() const { return handles_.size(); }
    bool full() const { return handles_.size() >= capacity; }
    const std::vector<int>& handles() const { return handles_; }

private:
    friend int wait_sets(Csocket_set&, Csocket_set&, Csocket_set&, int);
    std::vector<int> handles_;
    bool sorted_ = false;
};

// Waits with poll(2) until a handle of the sets is ready or timeout_ms passed
// (-1 waits without end). Rewrites each set to its ready handles: readable
// (or closed or failed) into read, writable into write, errors into error.
// Returns the number of ready handles, or -1 with errno set.
int wait_sets(Csocket_set& read, Csocket_set& write, Csocket_set& error, int timeout_ms);
