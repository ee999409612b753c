#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "http/curl_transfer.h"
#include "torrent/peer_link_base.h"
#include "torrent/rate_counter.h"

class Ccurl_multi;
class Ctorrent;

// A web seed (BEP 19) of one torrent: downloads runs of pieces that no peer
// link works on with HTTP range requests through libcurl, in the engine's
// loop, beside the peers. It joins the `peers` of the pieces it takes, as a
// peer link does, so the request scheduler leaves them to it. A piece that
// spans files is several ranges, one per file. Blocks go through the same
// chunk checks as a peer's and the piece hash decides; a piece of its own
// that fails drops the seed for the torrent. An error (HTTP status, a short
// or wrong body, a redirect to another host, TLS, the connection) stops it
// for a while: 30 s, doubling up to 15 minutes, or what a 503's Retry-After
// asks. Listed in the snapshot with address and port 0 and its URL for a
// peer id. Engine thread only.
class Cweb_seed : public Cpeer_link_base, private Ccurl_transfer::Csink {
public:
    static constexpr int32_t first_backoff_seconds = 30;
    static constexpr int32_t most_backoff_seconds = 900;

    // `multi` is the engine's shared handle (null for one of its own).
    Cweb_seed(Ctorrent& torrent, std::string url, Ccurl_multi* multi, uint32_t bind_ipa);
    ~Cweb_seed() override;

    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) override;
    bool post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) override;
    int state() const override { return closed_ ? state_closed : state_connected; }
    void close() override;

    Cnet_address remote_address() const override { return {}; }
    int64_t remote_left() const override { return 0; }

    void piece_valid(int index) override;
    void piece_invalid(int index) override;
    void piece_done(Ctorrent_piece& piece) override;

    bool remote_interested() const override { return false; }
    int down_rate() override { return down_rate_.rate(); }
    int up_rate() override { return 0; }
    bool local_choked() const override { return true; }
    void set_choked(bool) override {}
    int64_t bytes_waiting() const override { return 0; }
    void set_send_allowance(int32_t) override {}
    void set_receive_allowance(int32_t bytes) override;
    int32_t receive_allowance() const override { return receive_allowance_; }

    // An empty address (or 0) and port 0, its URL in place of the peer id.
    size_t pre_dump(bool) const override { return 49 + url_.size(); }
    void dump(Cstream_writer& w, bool addresses) override;

    const std::string& url() const { return url_; }
    int64_t downloaded() const { return downloaded_; }
    // While it waits after an error: monotonic seconds it tries again at.
    int64_t retry_at() const { return retry_at_; }

private:
    // One range of one file of the current run.
    struct Crange {
        std::string url;
        int64_t first = 0; // in the file
        int64_t length = 0;
        int64_t position = 0; // in the torrent's byte space
        int redirects = 0;
    };

    size_t body(const char* data, size_t size) override;
    // Takes free pieces from the cursor on and asks for the first range.
    bool start_run();
    bool start_range();
    // The transfer of the current range ended.
    void range_ended();
    void store(int64_t position, const char* data, int size);
    // After a chunk was stored: a piece of ours that completed and failed.
    void check_done_piece(int index);
    void release_pieces();
    void fail(const std::string& reason, int64_t retry_after = -1);
    void bad_data(int index);
    bool piece_free(int index) const;

    Ctorrent& torrent_;
    std::string url_;
    std::string name_; // the torrent's name, for file URLs
    Ccurl_multi* multi_;
    uint32_t bind_ipa_;
    std::unique_ptr<Ccurl_transfer> transfer_;
    std::vector<Crange> ranges_;
    size_t range_ = 0;
    int64_t range_received_ = 0;
    // The reply of the current range was checked (status, Content-Range).
    bool reply_checked_ = false;
    // A 200 reply to a range from 0: the body is cut at the range's end.
    bool whole_body_ = false;
    bool range_complete_ = false;
    std::string error_; // why the sink ended the transfer
    // Bytes of the chunk being assembled, and where it starts.
    std::string chunk_;
    int64_t chunk_position_ = 0;
    int64_t stream_position_ = 0;       // where the next body byte goes
    std::set<int> taken_;               // pieces of the run not yet complete
    std::map<int, int> chunks_written_; // by piece, chunks of this run we stored
    std::set<int> checking_;            // pieces all of ours, waiting for their check
    int done_piece_ = -1;               // set by piece_done during a store
    int next_piece_ = 0;                // where the next run starts looking
    int64_t run_bytes_ = 2 << 20;       // the next run's size, from the last one's rate
    std::chrono::steady_clock::time_point run_started_;
    int64_t run_length_ = 0;
    int64_t retry_at_ = 0;
    int32_t backoff_ = first_backoff_seconds;
    int32_t receive_allowance_ = INT32_MAX;
    bool paused_ = false;
    bool closed_ = false;
    bool dropped_ = false;
    int64_t downloaded_ = 0;
    Crate_counter down_rate_;
};

// The web seed link for the server and the peer tests' engine.
std::unique_ptr<Cpeer_link_base> make_web_seed_link(Ctorrent& torrent, const std::string& url,
                                                    Ccurl_multi* multi, uint32_t bind_ipa);
