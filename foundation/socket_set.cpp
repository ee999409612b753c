#include "foundation/socket_set.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>

bool Csocket_set::add(int handle) {
    if (handle < 0)
        return false;
    if (sorted_ && !handles_.empty() && handle <= handles_.back())
        sorted_ = false;
    handles_.push_back(handle);
    return true;
}

bool Csocket_set::has(int handle) const {
    if (sorted_)
        return std::binary_search(handles_.begin(), handles_.end(), handle);
    return std::find(handles_.begin(), handles_.end(), handle) != handles_.end();
}

void Csocket_set::clear() {
    handles_.clear();
    sorted_ = true;
}

void Csocket_set::sort_unique() {
    if (sorted_)
        return;
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    sorted_ = true;
}

namespace {

// Revents that make a handle ready in each set. A closed or failed socket
// wakes its reader as select does; a failed connect (POLLERR|POLLHUP on
// Linux) wakes its writer and shows in the error set.
constexpr short read_ready = POLLIN | POLLHUP | POLLERR | POLLNVAL;
constexpr short write_ready = POLLOUT | POLLHUP | POLLERR | POLLNVAL;
constexpr short error_ready = POLLERR | POLLPRI | POLLNVAL;

// Merges the sorted sets into one pollfd per distinct handle, in ascending
// order, with the events each set asks for.
std::vector<pollfd> poll_list(const std::vector<int>& r, const std::vector<int>& w,
                              const std::vector<int>& e) {
    std::vector<pollfd> list;
    list.reserve(r.size() + w.size() + e.size());
    size_t i = 0, j = 0, k = 0;
    while (i < r.size() || j < w.size() || k < e.size()) {
        int h = INT_MAX;
        if (i < r.size())
            h = std::min(h, r[i]);
        if (j < w.size())
            h = std::min(h, w[j]);
        if (k < e.size())
            h = std::min(h, e[k]);
        pollfd p{h, 0, 0};
        if (i < r.size() && r[i] == h) {
            p.events |= POLLIN;
            i++;
        }
        if (j < w.size() && w[j] == h) {
            p.events |= POLLOUT;
            j++;
        }
        if (k < e.size() && e[k] == h) {
            p.events |= POLLPRI;
            k++;
        }
        list.push_back(p);
    }
    return list;
}

} // namespace

int wait_sets(Csocket_set& read, Csocket_set& write, Csocket_set& error, int timeout_ms) {
    read.sort_unique();
    write.sort_unique();
    error.sort_unique();
    std::vector<pollfd> list = poll_list(read.handles_, write.handles_, error.handles_);
    read.handles_.clear();
    write.handles_.clear();
    error.handles_.clear();

    int n = poll(list.data(), list.size(), timeout_ms);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    if (n == 0)
        return 0;
    // The list is ascending, so the rewritten sets stay sorted.
    for (const pollfd& p : list) {
        if (!p.revents)
            continue;
        if (p.events & POLLIN && p.revents & read_ready)
            read.handles_.push_back(p.fd);
        if (p.events & POLLOUT && p.revents & write_ready)
            write.handles_.push_back(p.fd);
        if (p.events & POLLPRI && p.revents & error_ready)
            error.handles_.push_back(p.fd);
    }
    return static_cast<int>(read.size() + write.size() + error.size());
}
