#include "http/curl_multi.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <curl/curl.h>

#include "foundation/socket_set.h"
#include "http/curl_transfer.h"

namespace {

bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

} // namespace

Ccurl_multi::Ccurl_multi() {
    if (!curl_ready())
        return;
    CURLM* multi = curl_multi_init();
    multi_ = multi;
    if (!multi)
        return;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Ccurl_multi::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Ccurl_multi::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // Idle connections kept for the next request to the same server (a web
    // seed's next range).
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
}

Ccurl_multi::~Ccurl_multi() {
    if (multi_)
        curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

bool Ccurl_multi::add(Ccurl_transfer& t, void* easy) {
    if (!multi_)
        return false;
    curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_PRIVATE, &t);
    if (curl_multi_add_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy)) != CURLM_OK)
        return false;
    transfers_++;
    return true;
}

void Ccurl_multi::remove(void* easy) {
    if (!multi_ || !easy)
        return;
    if (curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy)) ==
            CURLM_OK &&
        transfers_)
        transfers_--;
}

int Ccurl_multi::on_socket(void*, int fd, int what, void* self, void*) {
    Ccurl_multi& m = *static_cast<Ccurl_multi*>(self);
    if (what == CURL_POLL_REMOVE)
        m.sockets_.erase(fd);
    else
        m.sockets_[fd] = what;
    return 0;
}

int Ccurl_multi::on_timer(void*, long timeout_ms, void* self) {
    Ccurl_multi& m = *static_cast<Ccurl_multi*>(self);
    m.timer_set_ = timeout_ms >= 0;
    if (m.timer_set_)
        m.timer_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    return 0;
}

int Ccurl_multi::pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    int highest = -1;
    if (!multi_)
        return highest;
    // Every call adds them all (the sets keep a handle once): a transfer
    // started after the first call of the cycle has its socket watched too.
    added_ = true;
    for (const auto& [fd, what] : sockets_) {
        if (what & CURL_POLL_IN)
            read.add(fd);
        if (what & CURL_POLL_OUT)
            write.add(fd);
        error.add(fd);
        highest = std::max(highest, fd);
    }
    return highest;
}

void Ccurl_multi::post_select(const Csocket_set& read, const Csocket_set& write,
                              const Csocket_set& error) {
    if (!added_)
        return;
    added_ = false;
    // A copy: libcurl changes the sockets it waits on while it acts.
    std::vector<std::pair<int, int>> ready;
    for (const auto& [fd, what] : sockets_) {
        int bits = 0;
        if ((what & CURL_POLL_IN) && read.has(fd))
            bits |= CURL_CSELECT_IN;
        if ((what & CURL_POLL_OUT) && write.has(fd))
            bits |= CURL_CSELECT_OUT;
        if (error.has(fd))
            bits |= CURL_CSELECT_ERR;
        if (bits)
            ready.emplace_back(fd, bits);
    }
    for (const auto& [fd, bits] : ready)
        act(fd, bits);
    run_timer();
}

void Ccurl_multi::run_timer() {
    if (timer_set_ && std::chrono::steady_clock::now() >= timer_)
        act(CURL_SOCKET_TIMEOUT, 0);
}

int Ccurl_multi::wait_ms() const {
    if (!timer_set_)
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        timer_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, INT32_MAX));
}

void Ccurl_multi::act(int fd, int bits) {
    if (!multi_)
        return;
    if (fd == CURL_SOCKET_TIMEOUT)
        timer_set_ = false;
    int running = 0;
    curl_multi_socket_action(static_cast<CURLM*>(multi_), fd, bits, &running);
    collect();
    // libcurl asks for the clock again at once between some steps; the loop
    // may not wake for a while, so those steps run now (a few, not for ever).
    for (int i = 0; i < 8 && timer_set_ && std::chrono::steady_clock::now() >= timer_; i++) {
        timer_set_ = false;
        curl_multi_socket_action(static_cast<CURLM*>(multi_), CURL_SOCKET_TIMEOUT, 0, &running);
        collect();
    }
}

void Ccurl_multi::collect() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(static_cast<CURLM*>(multi_), &left)) {
        if (m->msg != CURLMSG_DONE)
            continue;
        CURL* easy = m->easy_handle;
        char* owner = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
        CURLcode result = m->data.result;
        // The message is gone once the handle is removed: read it first.
        remove(easy);
        if (owner)
            reinterpret_cast<Ccurl_transfer*>(owner)->finished(result);
    }
}
