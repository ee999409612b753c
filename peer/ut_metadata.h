#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "peer/extension_protocol.h"

// ut_metadata on one link: serves the torrent's info dictionary in 16 KiB
// blocks (data, or reject while the torrent lacks it or too many requests
// wait), and asks for blocks of the torrent's metadata fetch while the
// torrent lacks the dictionary and the remote offers it.
class Cut_metadata : public Cextended_handler {
public:
    static constexpr const char* name = "ut_metadata";
    static constexpr unsigned char local_id = 2;
    // Requests of the remote that may wait; more are rejected.
    static constexpr size_t max_waiting = 4;
    // Blocks this side asks one remote for at once.
    static constexpr size_t max_asked = 2;
    // Seconds a remote that rejected or stayed silent is left alone.
    static constexpr int pause_after_refusal = 10;

    explicit Cut_metadata(Ctorrent& torrent) : torrent_(torrent) {}
    ~Cut_metadata() override;

    void remote_handshake(Cpeer_link& link, Cextension_protocol& protocol) override;
    void handle(Cpeer_link& link, Cextension_protocol& protocol, const unsigned char* payload,
                size_t size) override;
    void step(Cpeer_link& link, Cextension_protocol& protocol) override;

private:
    // True when the remote's size is the fetch's: the remote may be asked.
    bool offer_size(Cpeer_link& link);
    void serve(Cpeer_link& link, Cextension_protocol& protocol);
    void take(Cpeer_link& link, int index, std::string_view bytes, int64_t total);
    void forget(int index);

    struct Casked {
        int index;
        int64_t time;
    };
    Ctorrent& torrent_;
    std::deque<int> waiting_; // the remote's requests
    std::vector<Casked> asked_;
    int64_t remote_size_ = -1;
    int64_t paused_until_ = 0;
    bool alerted_ = false;
};

// The bencoded head of a ut_metadata message and where the bytes after it
// start; false when the payload does not start with a canonical dictionary
// holding a msg_type and a piece.
struct Cut_metadata_message {
    int64_t type = -1;
    int64_t piece = -1;
    int64_t total_size = -1;
    size_t head_size = 0;
};
bool parse_ut_metadata(std::string_view payload, Cut_metadata_message& out);
