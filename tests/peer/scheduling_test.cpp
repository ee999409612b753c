// The piece choice, the request step, end mode, and the choke and upload
// quota steps, on torrents and links built in memory.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "foundation/socket_set.h"
#include "peer/choker.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "peer/rate_limits.h"
#include "peer/request_scheduler.h"
#include "tests/peer/fake_link.h"
#include "torrent/torrent.h"

namespace {

class Cfake_host : public Ctorrent_host {
public:
    int seeding_ratio() const override { return 0; }
    bool accepting_peers() const override { return true; }
    Cnet_address public_address() const override { return {}; }
    int bound_peer_port() const override { return 6881; }
    bool end_mode() const override { return end_mode_on; }
    std::unique_ptr<Cpeer_link_base> make_outgoing_link(Ctorrent&, const Cnet_address&) override {
        return nullptr;
    }
    std::unique_ptr<Cpeer_link_base>
    make_incoming_link(Ctorrent&, std::string_view, const Cnet_address&, const Csocket&) override {
        return nullptr;
    }
    std::unique_ptr<Ctracker_client_base> make_tracker_client(Ctorrent&) override {
        return nullptr;
    }
    bool end_mode_on = true;
};

constexpr int64_t piece = 65536; // two chunks

// A torrent of `count` pieces with `left_pieces` of them missing (the
// last ones), no storage.
std::unique_ptr<Ctorrent> make_torrent(Cfake_host& host, int count, int missing,
                                       int64_t piece_size = piece) {
    auto t = std::make_unique<Ctorrent>(&host);
    t->piece_size = piece_size;
    t->size = count * piece_size;
    t->pieces.resize(count);
    for (int i = 0; i < count; i++) {
        t->pieces[i].size = int32_t(piece_size);
        t->pieces[i].valid = i < count - missing;
    }
    t->left = missing * piece_size;
    return t;
}

// A link whose remote has every piece, as after a full bitfield.
Cpeer_link& add_link(Ctorrent& t, uint32_t ipa) {
    auto l = std::make_unique<Cpeer_link>(t, Cnet_address::v4(ipa, 6881), Cnet_address());
    l->remote_pieces_for_tests().assign(t.pieces.size(), 1);
    for (auto& p : t.pieces)
        p.peer_count++;
    t.links.push_back(std::move(l));
    return static_cast<Cpeer_link&>(*t.links.back());
}

// Runs the request step of a link that is interested and unchoked.
void request(Cpeer_link& l) {
    l.set_local_interested_for_tests(true);
    l.set_remote_choked_for_tests(false);
    l.request_step();
}

} // namespace

TEST(Choose_piece, nothing_left_and_not_interested) {
    Cfake_host host;
    auto t = make_torrent(host, 8, 0);
    Cpeer_link& l = add_link(*t, 1);
    EXPECT_EQ(choose_piece(*t, l), -1);
    request(l);
    EXPECT_FALSE(l.local_interested());
    EXPECT_EQ(l.requests_out(), 0);
}

TEST(Choose_piece, skips_excluded_pieces_and_prefers_rare_then_priority) {
    Cfake_host host;
    auto t = make_torrent(host, 40, 40);
    Cpeer_link& l = add_link(*t, 1);
    for (auto& p : t->pieces)
        p.peer_count = 5;
    t->pieces[7].peer_count = 2; // rarest
    EXPECT_EQ(choose_piece(*t, l), 7);
    t->pieces[7].priority = -10; // never requested
    t->pieces[9].peer_count = 3;
    EXPECT_EQ(choose_piece(*t, l), 9);
    t->pieces[30].priority = 1; // priority outweighs rarity
    EXPECT_EQ(choose_piece(*t, l), 30);
    l.remote_pieces_for_tests()[30] = 0; // the remote lacks it
    EXPECT_EQ(choose_piece(*t, l), 9);
    t->pieces[9].verifying = true; // all in, its check not done yet
    for (int i = 0; i < 20; i++)
        EXPECT_NE(choose_piece(*t, l), 9);
    t->pieces[9].verifying = false;
    // Of equal rarity, a begun piece wins.
    t->pieces[9].peer_count = 5;
    t->pieces[12].chunks.assign(2, 0);
    t->pieces[12].chunks[0] = 1;
    t->pieces[12].chunks_left = 1;
    EXPECT_EQ(choose_piece(*t, l), 12);
}

TEST(Choose_piece, begun_piece_first_while_few_are_done) {
    Cfake_host host;
    auto t = make_torrent(host, 40, 37); // 3 done
    Cpeer_link& l = add_link(*t, 1);
    t->pieces[20].chunks.assign(2, 0);
    t->pieces[20].chunks_left = 2;
    t->pieces[20].peer_count = 50; // scores far worse, taken all the same
    t->pieces[25].priority = 10;
    EXPECT_EQ(choose_piece(*t, l), 20);
    auto t2 = make_torrent(host, 40, 36); // 4 done: by score again
    Cpeer_link& l2 = add_link(*t2, 1);
    t2->pieces[20].chunks.assign(2, 0);
    t2->pieces[20].peer_count = 50;
    t2->pieces[25].priority = 10;
    EXPECT_EQ(choose_piece(*t2, l2), 25);
}

TEST(Request_step, a_new_link_starts_with_16_blocks_of_16_KiB) {
    Cfake_host host;
    auto t = make_torrent(host, 40, 40);
    Cpeer_link& l = add_link(*t, 1);
    request(l);
    // 8 chunks of 32 KiB: 16 wire requests of 16 KiB, over 4 pieces.
    EXPECT_EQ(l.requests_out(), 16);
    EXPECT_EQ(l.send_queue().size(), 16u);
    EXPECT_EQ(l.pieces_in_progress().size(), 4u);
    EXPECT_EQ(l.assemblies().size(), 8u);
    for (auto& e : l.send_queue()) {
        ASSERT_EQ(e.data.size(), size_t(peer_wire::request_size));
        EXPECT_EQ(peer_wire::read32(e.data.data() + 13), 16384u);
    }
    // A choke forgets everything; an unchoke starts again from the choice.
    l.handle_message(reinterpret_cast<const unsigned char*>("\0"), 1);
    EXPECT_EQ(l.requests_out(), 0);
    EXPECT_TRUE(l.pieces_in_progress().empty());
    EXPECT_TRUE(l.request_queue().empty());
    for (auto& p : t->pieces)
        EXPECT_TRUE(p.peers.empty());
    request(l);
    EXPECT_EQ(l.requests_out(), 16);
}

TEST(Request_step, merkle_requests_are_chunk_numbers) {
    Cfake_host host;
    auto t = make_torrent(host, 40, 40);
    t->merkle = true;
    Cpeer_link& l = add_link(*t, 1);
    request(l);
    EXPECT_EQ(l.requests_out(), 8);
    ASSERT_EQ(l.send_queue().size(), 8u);
    for (auto& e : l.send_queue()) {
        ASSERT_EQ(e.data.size(), size_t(peer_wire::merkle_request_size));
        EXPECT_EQ(e.data.data()[9], 127);
    }
}

TEST(Request_step, one_link_per_piece_without_end_mode) {
    Cfake_host host;
    host.end_mode_on = false;
    auto t = make_torrent(host, 6, 6);
    Cpeer_link& a = add_link(*t, 1);
    Cpeer_link& b = add_link(*t, 2);
    request(a);
    request(b);
    for (auto& p : t->pieces)
        EXPECT_LE(p.peers.size(), 1u);
    // 6 pieces, 4 taken by the first link, 2 by the second.
    EXPECT_EQ(a.pieces_in_progress().size() + b.pieces_in_progress().size(), 6u);
}

TEST(Request_step, end_mode_shares_pieces_only_when_nothing_better) {
    Cfake_host host;
    auto t = make_torrent(host, 40, 15); // 15 left: end mode
    Cpeer_link& a = add_link(*t, 1);
    Cpeer_link& b = add_link(*t, 2);
    a.set_local_interested_for_tests(true);
    a.set_remote_choked_for_tests(false);
    a.request_step();
    EXPECT_EQ(a.pieces_in_progress().size(), 4u);
    // b takes the 11 free pieces before any piece of a.
    request(b);
    for (Ctorrent_piece* p : b.pieces_in_progress())
        EXPECT_EQ(p->peers.size(), 1u);
    EXPECT_TRUE(end_mode_active(*t));
    // Once every piece has a link, b may join a's.
    b.forget_requests();
    for (int i = 0; i < 40; i++)
        if (!t->pieces[i].valid && t->pieces[i].peers.empty())
            t->pieces[i].peers.insert(&b), b.pieces_in_progress_for_tests().insert(&t->pieces[i]);
    b.pieces_in_progress_for_tests().clear();
    int chosen = choose_piece(*t, b);
    ASSERT_GE(chosen, 0);
    EXPECT_TRUE(t->pieces[chosen].peers.count(&a) || t->pieces[chosen].peers.count(&b));
    for (auto& p : t->pieces)
        p.peers.erase(&b);
}

TEST(Request_step, stall_rule_forgets_after_30_silent_seconds) {
    Cfake_host host;
    auto t = make_torrent(host, 40, 40);
    Cpeer_link& l = add_link(*t, 1);
    request(l);
    ASSERT_EQ(l.requests_out(), 16);
    l.stall_rule();
    EXPECT_EQ(l.requests_out(), 16);
    peer_wire::advance_clock_for_tests(29);
    l.stall_rule();
    EXPECT_EQ(l.requests_out(), 16);
    peer_wire::advance_clock_for_tests(2);
    l.stall_rule();
    EXPECT_EQ(l.requests_out(), 0);
    EXPECT_TRUE(l.pieces_in_progress().empty());
}

TEST(Request_step, blocks_never_asked_for_are_wasted_and_take_no_request) {
    Cfake_host host;
    auto t = make_torrent(host, 4, 4);
    Cpeer_link& l = add_link(*t, 1);
    unsigned char block[8 + 16384] = {};
    l.handle_piece(block, 8 + 100);
    EXPECT_EQ(l.requests_out(), 0);
    EXPECT_EQ(l.downloaded(), 0);
    EXPECT_EQ(l.wasted(), 100);
    request(l);
    ASSERT_EQ(l.requests_out(), 16);
    // The first request, answered with another length, then answered twice:
    // only the first right answer takes it.
    const unsigned char* r = l.send_queue().front().data.data() + 5;
    std::memcpy(block, r, 8);
    l.handle_piece(block, 8 + 1000);
    EXPECT_EQ(l.requests_out(), 16);
    l.handle_piece(block, sizeof block);
    EXPECT_EQ(l.requests_out(), 15);
    l.handle_piece(block, sizeof block);
    EXPECT_EQ(l.requests_out(), 15);
    EXPECT_EQ(l.wasted(), 100 + 1000 + 16384);
    EXPECT_EQ(t->wasted, l.wasted());
    EXPECT_EQ(l.downloaded(), 0); // half a chunk: nothing stored yet
}

// --- The request queue that follows the link ---

namespace {

constexpr int64_t MiB = 1048576;

// The request messages a link has queued, from the `from`th on: (position,
// length), in the order they were queued.
std::vector<std::pair<int64_t, int>> sent_requests(const Cpeer_link& l, size_t from = 0) {
    std::vector<std::pair<int64_t, int>> out;
    size_t seen = 0;
    for (const auto& e : l.send_queue()) {
        if (e.data.size() != size_t(peer_wire::request_size) ||
            e.data.data()[4] != peer_wire::msg_request || seen++ < from)
            continue;
        const unsigned char* p = e.data.data() + 5;
        out.push_back(
            {int64_t(peer_wire::read32(p)) * l.torrent().piece_size + peer_wire::read32(p + 4),
             int(peer_wire::read32(p + 8))});
    }
    return out;
}

// Answers `count` of the link's requests, from the `answered`th one sent on,
// with blocks of zeros.
void answer(Cpeer_link& l, size_t& answered, int count) {
    static unsigned char block[8 + 16384];
    for (auto [position, length] : sent_requests(l, answered)) {
        if (count-- <= 0)
            break;
        int64_t piece_size = l.torrent().piece_size;
        peer_wire::write32(block, uint32_t(position / piece_size));
        peer_wire::write32(block + 4, uint32_t(position % piece_size));
        l.handle_piece(block, 8 + size_t(length));
        answered++;
    }
}

int piece_of(const Ctorrent& t, int64_t position) {
    return int(position / t.piece_size);
}

} // namespace

TEST(Request_queue, grows_with_each_block_over_several_whole_pieces) {
    Cfake_host host;
    host.end_mode_on = false;
    auto t = make_torrent(host, 20, 20, MiB); // 64 blocks a piece
    Cpeer_link& l = add_link(*t, 1);
    request(l);
    EXPECT_TRUE(l.request_slow_start());
    EXPECT_EQ(l.requests_out(), 16);
    EXPECT_EQ(l.pieces_in_progress().size(), 1u);
    size_t answered = 0;
    // Slow start: one more request for every block in.
    answer(l, answered, 16);
    EXPECT_EQ(l.requests_out(), 0);
    l.request_step();
    EXPECT_EQ(l.requests_out(), 32);
    answer(l, answered, 32);
    l.request_step();
    EXPECT_EQ(l.requests_out(), 64);
    // 112 blocks asked for: the first piece whole, then the next one.
    ASSERT_EQ(l.pieces_in_progress().size(), 2u);
    auto sent = sent_requests(l);
    ASSERT_EQ(sent.size(), 112u);
    for (size_t i = 0; i < sent.size(); i++)
        EXPECT_EQ(piece_of(*t, sent[i].first), piece_of(*t, sent[i < 64 ? 0 : 64].first)) << i;
    // Only the newest piece still has chunks waiting to be asked for.
    for (const auto& r : l.request_queue())
        EXPECT_EQ(piece_of(*t, r.position), piece_of(*t, sent.back().first));
    // The remote's own limit holds: nothing more goes out above it.
    l.set_remote_request_limit(40);
    EXPECT_EQ(l.request_limit(), 40);
    answer(l, answered, 10);
    l.request_step();
    EXPECT_EQ(l.requests_out(), 54);
    answer(l, answered, 6); // the first piece is in (not checked: no storage)
    answer(l, answered, 10);
    l.request_step();
    EXPECT_EQ(l.requests_out(), 40);
    // Three seconds after the first block the measured rate alone decides.
    peer_wire::advance_clock_for_tests(3);
    l.set_remote_request_limit(0);
    l.request_limit();
    EXPECT_FALSE(l.request_slow_start());
}

TEST(Request_queue, merkle_depth_is_the_same_in_bytes) {
    Cfake_host host;
    auto t = make_torrent(host, 20, 20, MiB);
    t->merkle = true;
    Cpeer_link& l = add_link(*t, 1);
    request(l);
    EXPECT_EQ(l.requests_out(), 8); // 8 chunks of 32 KiB: 16 blocks' worth
    EXPECT_EQ(l.request_limit(), 8);
    l.set_remote_request_limit(5);
    EXPECT_EQ(l.request_limit(), 5);
}

TEST(Request_queue, a_choked_link_goes_back_to_the_piece_its_remote_began) {
    Cfake_host host;
    host.end_mode_on = false;
    auto t = make_torrent(host, 40, 30); // 10 done: the score decides
    Cpeer_link& l = add_link(*t, 1);
    for (auto& p : t->pieces)
        p.peer_count = 5;
    request(l);
    auto first = sent_requests(l).front();
    int begun = piece_of(*t, first.first);
    size_t answered = 0;
    answer(l, answered, 2); // one whole chunk of it
    ASSERT_FALSE(t->pieces[begun].chunks.empty());
    l.handle_message(reinterpret_cast<const unsigned char*>("\0"), 1); // choke
    ASSERT_TRUE(t->pieces[begun].peers.empty());
    // Another piece is now rarer; the begun one still comes first...
    int rare = begun == 39 ? 38 : 39;
    t->pieces[rare].peer_count = 2;
    EXPECT_EQ(choose_piece(*t, l), begun);
    size_t before = sent_requests(l).size();
    request(l);
    EXPECT_EQ(piece_of(*t, sent_requests(l, before).front().first), begun);
    // ...but not for a link to another remote, nor above a higher priority.
    Cpeer_link& other = add_link(*t, 2);
    l.forget_requests();
    EXPECT_EQ(choose_piece(*t, other), rare);
    int high = rare == 39 ? 37 : 39;
    if (high == begun)
        high = 36;
    t->pieces[high].priority = 1;
    EXPECT_EQ(choose_piece(*t, l), high);
}

TEST(Request_queue, stalled_link_gives_its_pieces_back_at_once) {
    Cfake_host host;
    host.end_mode_on = false;
    auto t = make_torrent(host, 6, 6); // 4 blocks a piece
    Cpeer_link& a = add_link(*t, 1);
    Cpeer_link& b = add_link(*t, 2);
    request(a);
    request(b);
    ASSERT_EQ(a.pieces_in_progress().size(), 4u);
    ASSERT_EQ(b.pieces_in_progress().size(), 2u);
    auto held = b.pieces_in_progress();
    // a's remote keeps sending, b's falls silent: the silence counts from
    // the last block, not from the oldest request.
    peer_wire::advance_clock_for_tests(20);
    size_t answered = 0;
    answer(a, answered, 1);
    peer_wire::advance_clock_for_tests(11);
    a.stall_rule();
    b.stall_rule();
    EXPECT_EQ(a.requests_out(), 15);
    EXPECT_EQ(b.requests_out(), 0);
    EXPECT_TRUE(b.pieces_in_progress().empty());
    for (Ctorrent_piece* p : held) {
        EXPECT_TRUE(p->peers.empty());
        EXPECT_FALSE(b.remote_pieces()[size_t(p - t->pieces.data())]);
    }
    // A third link takes them in its next step; b asks for nothing more.
    Cpeer_link& c = add_link(*t, 3);
    request(c);
    EXPECT_EQ(c.pieces_in_progress(), held);
    request(b);
    EXPECT_EQ(b.requests_out(), 0);
    EXPECT_FALSE(b.local_interested());
}

TEST(Request_queue, end_mode_joins_other_links_pieces_only_while_shallow) {
    Cfake_host host;
    auto t = make_torrent(host, 20, 6); // end mode; 4 blocks a piece
    Cpeer_link& a = add_link(*t, 1);
    Cpeer_link& c = add_link(*t, 2);
    host.end_mode_on = false; // a and c share out the pieces
    request(a);
    request(c);
    ASSERT_EQ(a.pieces_in_progress().size() + c.pieces_in_progress().size(), 6u);
    host.end_mode_on = true;
    Cpeer_link& b = add_link(*t, 3);
    request(b);
    // b joins pieces of the others until its queue holds the floor's 16
    // blocks, then takes no more duplicates; it stays interested.
    EXPECT_EQ(b.requests_out(), 16);
    EXPECT_EQ(b.pieces_in_progress().size(), 4u);
    for (Ctorrent_piece* p : b.pieces_in_progress())
        EXPECT_EQ(p->peers.size(), 2u);
    EXPECT_TRUE(b.local_interested());
    // Pieces that another link finished leave b's pieces in progress.
    size_t answered = 0;
    answer(a, answered, 16);
    for (Ctorrent_piece* p : b.pieces_in_progress())
        EXPECT_TRUE(p->peers.count(&c));
}

TEST(Request_queue, returned_requests_are_asked_again_or_free_their_piece) {
    Cfake_host host;
    host.end_mode_on = false;
    auto t = make_torrent(host, 6, 6);
    Cpeer_link& a = add_link(*t, 1);
    request(a);
    auto sent = sent_requests(a);
    ASSERT_EQ(sent.size(), 16u);
    // A request the remote gave back while others of its piece are out: the
    // link keeps the piece and asks for the block again.
    auto [position, length] = sent[0];
    a.return_request(position, length + 1); // not what was asked: ignored
    EXPECT_EQ(a.requests_out(), 16);
    a.return_request(position, length);
    EXPECT_EQ(a.requests_out(), 15);
    EXPECT_TRUE(a.pieces_in_progress().count(&t->pieces[piece_of(*t, position)]));
    request(a);
    EXPECT_EQ(a.requests_out(), 16);
    EXPECT_EQ(sent_requests(a, 16), (std::vector<std::pair<int64_t, int>>{{position, length}}));
    // Every request of a piece given back: the piece is free for any link.
    int freed = piece_of(*t, sent.back().first);
    for (auto [p, n] : sent)
        if (piece_of(*t, p) == freed)
            a.return_request(p, n);
    EXPECT_EQ(a.requests_out(), 12);
    EXPECT_FALSE(a.pieces_in_progress().count(&t->pieces[freed]));
    EXPECT_TRUE(t->pieces[freed].peers.empty());
    Cpeer_link& b = add_link(*t, 2);
    request(b);
    EXPECT_TRUE(b.pieces_in_progress().count(&t->pieces[freed]));
}

TEST(Request_queue, a_request_the_remote_passed_over_is_asked_again) {
    Cfake_host host;
    host.end_mode_on = false;
    auto t = make_torrent(host, 20, 20, MiB);
    Cpeer_link& l = add_link(*t, 1);
    request(l);
    auto sent = sent_requests(l);
    ASSERT_EQ(sent.size(), 16u);
    static unsigned char block[8 + 16384];
    auto answer_one = [&](size_t i) {
        peer_wire::write32(block, uint32_t(sent[i].first / t->piece_size));
        peer_wire::write32(block + 4, uint32_t(sent[i].first % t->piece_size));
        l.handle_piece(block, 8 + size_t(sent[i].second));
    };
    // The remote answers every request but the first chunk's two blocks.
    peer_wire::advance_clock_for_tests(1);
    for (size_t i = 2; i < 8; i++)
        answer_one(i);
    peer_wire::advance_clock_for_tests(8);
    for (size_t i = 8; i < 12; i++)
        answer_one(i);
    l.stall_rule();
    EXPECT_EQ(l.requests_out(), 6); // 9 seconds: still waited for
    peer_wire::advance_clock_for_tests(3);
    for (size_t i = 12; i < 16; i++)
        answer_one(i);
    l.stall_rule();
    EXPECT_EQ(l.requests_out(), 0);
    // Asked for again in the next step, first of all.
    l.request_step();
    auto again = sent_requests(l, 16);
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(again[0], sent[0]);
    EXPECT_EQ(again[1], sent[1]);
}

// --- Choking and the upload quota ---

namespace {

struct Cchoke_fixture {
    Cfake_host host;
    std::list<std::unique_ptr<Ctorrent>> torrents;
    Cchoker_state state;
    Cfake_link& add(bool interested, int rate, int64_t waiting = 0, size_t torrent = 0) {
        while (torrents.size() <= torrent)
            torrents.push_back(std::make_unique<Ctorrent>(&host));
        auto& t = *std::next(torrents.begin(), long(torrent));
        auto link = std::make_unique<Cfake_link>();
        link->interested = interested;
        link->down = rate;
        link->waiting = waiting;
        t->links.push_back(std::move(link));
        return static_cast<Cfake_link&>(*t->links.back());
    }
    int unchoked() {
        int n = 0;
        for (auto& t : torrents)
            for (auto& l : t->links)
                n += !static_cast<Cfake_link&>(*l).choked;
        return n;
    }
};

} // namespace

TEST(Choke_step, effective_slots) {
    EXPECT_EQ(effective_upload_slots(0), INT_MAX);
    EXPECT_EQ(effective_upload_slots(1), 4);
    EXPECT_EQ(effective_upload_slots(3), 4);
    EXPECT_EQ(effective_upload_slots(4), 4);
    EXPECT_EQ(effective_upload_slots(9), 9);
}

TEST(Choke_step, fastest_interested_senders_first) {
    Cchoke_fixture f;
    Cfake_link* links[5];
    for (int i = 0; i < 5; i++)
        links[i] = &f.add(true, 10 * (5 - i)); // 50, 40, 30, 20, 10
    choke_step(f.torrents, 4, f.state);
    // Three regular slots to the fastest, the optimistic one to one of the
    // other two.
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(links[i]->choked);
    EXPECT_NE(links[3]->choked, links[4]->choked);
}

TEST(Choke_step, random_fill_and_limits) {
    Cchoke_fixture f;
    for (int i = 0; i < 10; i++)
        f.add(i % 2 == 0, 0);           // no rates: all in the pool
    choke_step(f.torrents, 2, f.state); // 2 means 4
    EXPECT_EQ(f.unchoked(), 4);
    choke_step(f.torrents, 0, f.state); // every interested link
    EXPECT_EQ(f.unchoked(), 5);
}

TEST(Choke_step, remotes_not_interested_never_take_a_slot) {
    Cchoke_fixture f;
    std::vector<Cfake_link*> idle;
    for (int i = 0; i < 50; i++) {
        idle.push_back(&f.add(false, i < 10 ? 1000 : 0)); // some even send to us
        idle.back()->choked = false;
    }
    Cfake_link& wants = f.add(true, 0);
    for (int round = 0; round < 5; round++) {
        choke_step(f.torrents, 4, f.state);
        EXPECT_FALSE(wants.choked);
        EXPECT_EQ(f.unchoked(), 1);
    }
    choke_step(f.torrents, 0, f.state);
    for (Cfake_link* l : idle)
        EXPECT_TRUE(l->choked);
}

TEST(Choke_step, paused_torrent_is_choked) {
    Cchoke_fixture f;
    Cfake_link& a = f.add(true, 100, 0, 0);
    Cfake_link& b = f.add(true, 100, 0, 1);
    a.choked = b.choked = false;
    f.torrents.back()->running = false;
    choke_step(f.torrents, 0, f.state);
    EXPECT_FALSE(a.choked);
    EXPECT_TRUE(b.choked);
}

TEST(Quota_step, shares_the_budget_smallest_queue_first) {
    Cchoke_fixture f;
    Cfake_link& small = f.add(true, 0, 1000);
    Cfake_link& large = f.add(true, 0, 50000);
    Cfake_link& idle = f.add(true, 0, 0);
    idle.send = 77;
    Cupload_budget b{0, 1000};
    quota_step(f.torrents, 10000, b, 1001);
    EXPECT_EQ(small.send, 1000);
    EXPECT_EQ(large.send, 4500);
    EXPECT_EQ(idle.send, 77);
    EXPECT_EQ(b.bytes, 4500);
    // Later passes of the same second hand out the rest.
    quota_step(f.torrents, 10000, b, 1001);
    EXPECT_EQ(small.send, 1000);
    EXPECT_EQ(large.send, 1750); // (4500 - 1000) / 2
}

TEST(Quota_step, refill_is_capped_at_three_seconds) {
    Cchoke_fixture f;
    Cfake_link& l = f.add(true, 0, 50000);
    Cupload_budget b{0, 1000};
    quota_step(f.torrents, 10000, b, 1001);
    EXPECT_EQ(l.send, 10000);
    quota_step(f.torrents, 10000, b, 1010);
    EXPECT_EQ(l.send, 30000);
    quota_step(f.torrents, 0, b, 1010);
    EXPECT_EQ(l.send, INT32_MAX);
}
