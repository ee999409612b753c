#include "peer/web_seed.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "foundation/alert.h"
#include "foundation/bencode.h"
#include "foundation/clock.h"
#include "foundation/stream.h"
#include "http/http_fields.h"
#include "torrent/torrent.h"
#include "torrent/web_seed_urls.h"

namespace {

constexpr int64_t least_run_bytes = 1 << 20;
constexpr int64_t most_run_bytes = 64 << 20;
// Seconds of the seed's rate one run should last: long enough that the
// request's round trip is small beside it.
constexpr int64_t run_seconds = 2;
constexpr int stall_seconds = 30;
constexpr int most_redirects = 5;

// "host[:port]" of an http or https URL, for comparing redirects.
std::string authority(const std::string& url) {
    size_t start = url.find("://");
    if (start == std::string::npos)
        return std::string();
    start += 3;
    size_t end = url.find_first_of("/?#", start);
    std::string a = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = a.rfind('@');
    return at == std::string::npos ? a : a.substr(at + 1);
}

std::string scheme(const std::string& url) {
    size_t end = url.find("://");
    return end == std::string::npos ? std::string() : url.substr(0, end);
}

} // namespace

Cweb_seed::Cweb_seed(Ctorrent& torrent, std::string url, Ccurl_multi* multi, uint32_t bind_ipa)
    : torrent_(torrent), url_(std::move(url)), multi_(multi), bind_ipa_(bind_ipa) {
    Cbencode_value info;
    if (info.parse(torrent_.info.view()) == 0)
        name_ = info.find("name").string();
}

Cweb_seed::~Cweb_seed() {
    close();
}

void Cweb_seed::close() {
    transfer_.reset();
    release_pieces();
    closed_ = true;
}

bool Cweb_seed::piece_free(int i) const {
    const Ctorrent_piece& p = torrent_.pieces[size_t(i)];
    return !p.valid && !p.verifying && !p.assembled && p.writes_pending == 0 && p.priority != -10 &&
           p.peers.empty();
}

void Cweb_seed::release_pieces() {
    for (int i : taken_)
        if (i < torrent_.piece_count())
            torrent_.pieces[size_t(i)].peers.erase(this);
    taken_.clear();
    chunks_written_.clear();
    ranges_.clear();
    chunk_.clear();
}

bool Cweb_seed::start_run() {
    int n = torrent_.piece_count();
    if (n <= 0 || torrent_.left <= 0 || torrent_.piece_size <= 0)
        return false;
    int first = -1;
    for (int k = 0; k < n; k++) {
        int i = (next_piece_ + k) % n;
        if (piece_free(i)) {
            first = i;
            break;
        }
    }
    if (first < 0)
        return false;
    int last = first;
    int64_t bytes = torrent_.pieces[size_t(first)].size;
    while (last + 1 < n && bytes < run_bytes_ && piece_free(last + 1)) {
        last++;
        bytes += torrent_.pieces[size_t(last)].size;
    }
    next_piece_ = (last + 1) % n;
    run_started_ = std::chrono::steady_clock::now();
    run_length_ = bytes;

    for (int i = first; i <= last; i++) {
        torrent_.pieces[size_t(i)].peers.insert(this);
        taken_.insert(i);
    }
    int64_t start = int64_t(first) * torrent_.piece_size;
    int64_t end = start + bytes;
    ranges_.clear();
    bool multi_file = !torrent_.files.empty() && !torrent_.files[0].path.empty();
    for (const Ctorrent_file& f : torrent_.files) {
        if (f.end() <= start || f.offset >= end || f.size <= 0)
            continue;
        Crange r;
        r.url = web_seed_file_url(url_, name_, multi_file ? f.path : std::string());
        r.position = std::max(start, f.offset);
        r.first = r.position - f.offset;
        r.length = std::min(end, f.end()) - r.position;
        ranges_.push_back(std::move(r));
    }
    range_ = 0;
    stream_position_ = start;
    chunk_position_ = start;
    chunk_.clear();
    return start_range();
}

bool Cweb_seed::start_range() {
    if (range_ >= ranges_.size())
        return false;
    const Crange& r = ranges_[range_];
    range_received_ = 0;
    reply_checked_ = false;
    whole_body_ = false;
    range_complete_ = false;
    error_.clear();
    paused_ = false;
    stream_position_ = r.position;
    Ccurl_transfer::Coptions o;
    o.url = r.url;
    o.headers = {"User-Agent: Harvane"};
    o.bind_ipa = bind_ipa_;
    o.reply_capacity = 64 << 10; // the header
    o.stall_seconds = stall_seconds;
    o.multi = multi_;
    o.keep_alive = true;
    o.follow_redirects = false;
    o.gzip = false;
    o.family = AF_UNSPEC; // libcurl looks the server up, in either family
    o.range = std::to_string(r.first) + "-" + std::to_string(r.first + r.length - 1);
    o.sink = this;
    // A read is taken whole: under a download limit they are small, so
    // that the allowance holds; without one, large, so that a fast server
    // costs few loop cycles.
    o.read_size = receive_allowance_ == INT32_MAX ? 4 << 20 : 16 << 10;
    if (!transfer_)
        transfer_ = std::make_unique<Ccurl_transfer>();
    // One that ended at its first step (the whole reply was there at once)
    // is looked at in post_select, as any other.
    if (!transfer_->start(o) && !transfer_->started()) {
        fail("the request could not start (" + transfer_->error() + ")");
        return false;
    }
    return true;
}

size_t Cweb_seed::body(const char* data, size_t size) {
    if (range_ >= ranges_.size())
        return 0;
    const Crange& r = ranges_[range_];
    if (!reply_checked_) {
        long status = transfer_->current_status();
        if (status != 200 && status != 206)
            return size; // an error page: the status says what went wrong
        if (status == 200) {
            // The whole file: usable when the range starts it.
            if (r.first != 0) {
                error_ = "the server does not send ranges";
                return 0;
            }
            whole_body_ = true;
        } else {
            int64_t first = 0, last = 0, total = 0;
            if (!parse_content_range(header_field(transfer_->header(), "Content-Range"), first,
                                     last, total) ||
                first != r.first || last != r.first + r.length - 1) {
                error_ = "a reply for another range";
                return 0;
            }
        }
        reply_checked_ = true;
    }
    if (dropped_ || closed_)
        return 0;
    if (receive_allowance_ == 0) {
        paused_ = true;
        return Ccurl_transfer::pause;
    }
    int64_t want = r.length - range_received_;
    size_t take = size;
    if (int64_t(size) > want) {
        if (!whole_body_) {
            error_ = "a reply longer than the range";
            return 0;
        }
        take = size_t(want);
    }
    if (receive_allowance_ != INT32_MAX)
        receive_allowance_ = int32_t(std::max<int64_t>(0, receive_allowance_ - int64_t(take)));
    downloaded_ += int64_t(take);
    down_rate_.add(int(take));
    torrent_.downloaded += int64_t(take);
    torrent_.total_downloaded += int64_t(take);
    torrent_.down_rate.add(int(take));
    range_received_ += int64_t(take);

    // Whole chunks go to the torrent: straight from libcurl's buffer where
    // one lies in it, else gathered first.
    const char* in = data;
    size_t left = take;
    while (left && !dropped_) {
        int64_t index = chunk_position_ / torrent_.piece_size;
        const Ctorrent_piece& p = torrent_.pieces[size_t(index)];
        int64_t in_piece = chunk_position_ - index * torrent_.piece_size;
        int chunk_bytes = p.chunk_bytes(int(in_piece / p.chunk_size));
        size_t need = size_t(chunk_bytes) - chunk_.size();
        if (chunk_.empty() && left >= need) {
            store(chunk_position_, in, chunk_bytes);
        } else {
            size_t n = std::min(need, left);
            chunk_.append(in, n);
            in += n;
            left -= n;
            if (chunk_.size() < size_t(chunk_bytes))
                break;
            store(chunk_position_, chunk_.data(), chunk_bytes);
            chunk_.clear();
            chunk_position_ += chunk_bytes;
            continue;
        }
        in += need;
        left -= need;
        chunk_position_ += chunk_bytes;
    }
    stream_position_ += int64_t(take);
    if (range_received_ == r.length) {
        range_complete_ = true;
        if (whole_body_)
            return 0; // the rest of the file is not wanted
    }
    return size;
}

void Cweb_seed::store(int64_t position, const char* data, int size) {
    if (!torrent_.chunk_wanted(position, size)) {
        torrent_.wasted += size;
        return;
    }
    int index = int(position / torrent_.piece_size);
    chunks_written_[index]++;
    done_piece_ = -1;
    torrent_.write_block(position, data, size);
    if (done_piece_ == index)
        check_done_piece(index);
}

void Cweb_seed::piece_done(Ctorrent_piece& piece) {
    int index = int(&piece - torrent_.pieces.data());
    done_piece_ = index;
    taken_.erase(index);
}

void Cweb_seed::check_done_piece(int index) {
    const Ctorrent_piece& p = torrent_.pieces[size_t(index)];
    bool all_ours = chunks_written_[index] == p.chunk_count();
    chunks_written_.erase(index);
    if (!all_ours || p.valid)
        return;
    if (p.verifying || p.assembled || p.writes_pending) {
        checking_.insert(index);
        return;
    }
    // Checked at once, and failed.
    bad_data(index);
}

void Cweb_seed::piece_valid(int index) {
    checking_.erase(index);
}

void Cweb_seed::piece_invalid(int index) {
    if (checking_.erase(index))
        bad_data(index);
}

void Cweb_seed::bad_data(int index) {
    if (dropped_)
        return;
    dropped_ = true;
    torrent_.dropped_web_seeds.insert(url_);
    torrent_.alert(Calert(now_seconds(), 3,
                          "Web seed: piece " + std::to_string(index) +
                              " failed its check; the seed is dropped for this torrent",
                          url_));
}

void Cweb_seed::set_receive_allowance(int32_t bytes) {
    receive_allowance_ = bytes;
}

void Cweb_seed::fail(const std::string& reason, int64_t retry_after) {
    transfer_.reset();
    release_pieces();
    int64_t wait = backoff_;
    if (retry_after >= 0)
        wait = std::clamp<int64_t>(retry_after, 1, most_backoff_seconds);
    else
        backoff_ = std::min(backoff_ * 2, most_backoff_seconds);
    retry_at_ = monotonic_seconds() + wait;
    torrent_.alert(
        Calert(now_seconds(), 4,
               "Web seed: " + reason + "; trying again in " + std::to_string(wait) + " s", url_));
}

void Cweb_seed::range_ended() {
    Crange& r = ranges_[range_];
    const Ccurl_transfer& t = *transfer_;
    bool ok = t.status() == Ccurl_transfer::ts_done ||
              (range_complete_ && whole_body_ && t.status() == Ccurl_transfer::ts_failed);
    long status = t.http_status();
    if (!error_.empty()) {
        fail(error_);
        return;
    }
    if (t.status() == Ccurl_transfer::ts_failed && !ok) {
        if (t.failure() == Ccurl_transfer::tf_tls)
            fail("TLS: " + t.error());
        else
            fail(t.error());
        return;
    }
    if (status >= 300 && status < 400) {
        std::string to = t.redirect_url();
        if (to.empty() || authority(to) != authority(r.url) ||
            (scheme(to) != "http" && scheme(to) != "https")) {
            fail("HTTP " + std::to_string(status) + ": redirected to another host (" + to + ")");
            return;
        }
        if (++r.redirects > most_redirects) {
            fail("too many redirects");
            return;
        }
        // Nothing of the range was taken yet: it starts again there.
        r.url = to;
        start_range();
        return;
    }
    if (status == 503) {
        fail("HTTP 503", parse_retry_after(header_field(t.header(), "Retry-After"),
                                           int64_t(std::time(nullptr))));
        return;
    }
    if (status != 200 && status != 206) {
        fail("HTTP " + std::to_string(status));
        return;
    }
    if (range_received_ < r.length) {
        fail("a short reply (" + std::to_string(range_received_) + " of " +
             std::to_string(r.length) + " bytes)");
        return;
    }
    backoff_ = first_backoff_seconds;
    range_++;
    if (range_ < ranges_.size()) {
        start_range();
        return;
    }
    // The run is in; pieces that other links finished meanwhile are left.
    release_pieces();

    // The next run lasts about run_seconds at the rate this one came in.
    double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run_started_).count();
    double rate = double(run_length_) / std::max(took, 0.001);
    run_bytes_ = std::clamp<int64_t>(int64_t(rate * run_seconds), least_run_bytes, most_run_bytes);
}

int Cweb_seed::pre_select(Csocket_set& r, Csocket_set& w, Csocket_set& e) {
    if (closed_ || dropped_)
        return -1;
    // A run starts before the wait, so that its request goes out now and
    // the wait watches its socket.
    if (ranges_.empty() && torrent_.running && torrent_.left > 0 &&
        monotonic_seconds() >= retry_at_)
        start_run();
    if (!transfer_)
        return -1;
    return transfer_->pre_select(r, w, e);
}

bool Cweb_seed::post_select(Csocket_set& r, Csocket_set& w, Csocket_set& e) {
    if (closed_ || dropped_)
        return true;
    if (transfer_ && transfer_->status() == Ccurl_transfer::ts_running) {
        if (paused_ && receive_allowance_ > 0) {
            paused_ = false;
            transfer_->resume();
        }
        transfer_->post_select(r, w, e);
        if (dropped_)
            return true;
    }
    if (!torrent_.running) {
        // Paused: what is in stays; the run ends here.
        if (!ranges_.empty()) {
            transfer_.reset();
            release_pieces();
        }
        return false;
    }
    if (!ranges_.empty() && transfer_ && transfer_->status() != Ccurl_transfer::ts_running)
        range_ended();
    if (dropped_)
        return true;
    if (ranges_.empty() && monotonic_seconds() >= retry_at_ && torrent_.left > 0)
        start_run();
    return dropped_;
}

void Cweb_seed::dump(Cstream_writer& w, bool addresses) {
    if (addresses)
        w.write_string("");
    else
        w.write_int(4, 0);
    w.write_int(4, 0);
    w.write_string(url_);
    w.write_int(8, static_cast<uint64_t>(downloaded_));
    w.write_int(8, 0);
    w.write_int(8, 0);
    w.write_int(4, static_cast<uint32_t>(down_rate_.rate()));
    w.write_int(4, 0);
    w.write_int(1, 1);                       // local link
    w.write_int(1, 1);                       // local choked
    w.write_int(1, ranges_.empty() ? 0 : 1); // local interested: a run in progress
    w.write_int(1, 0);                       // remote choked
    w.write_int(1, 0);                       // remote interested
}

std::unique_ptr<Cpeer_link_base> make_web_seed_link(Ctorrent& torrent, const std::string& url,
                                                    Ccurl_multi* multi, uint32_t bind_ipa) {
    return std::make_unique<Cweb_seed>(torrent, url, multi, bind_ipa);
}
