// The choker's rules on links built in memory, with the monotonic clock
// moved by the tests.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "peer/choker.h"
#include "tests/peer/fake_link.h"
#include "torrent/torrent.h"

namespace {

using std::chrono::seconds;

struct Cchoker_fixture {
    std::list<std::unique_ptr<Ctorrent>> torrents;
    Cchoker_state state;

    // A torrent that is still downloading, or complete (seeding).
    Ctorrent& add_torrent(bool complete) {
        torrents.push_back(std::make_unique<Ctorrent>());
        torrents.back()->left = complete ? 0 : 1 << 20;
        return *torrents.back();
    }
    Cfake_link& add(Ctorrent& t) {
        t.links.push_back(std::make_unique<Cfake_link>());
        return static_cast<Cfake_link&>(*t.links.back());
    }
    std::vector<Cfake_link*> links() {
        std::vector<Cfake_link*> all;
        for (auto& t : torrents)
            for (auto& l : t->links)
                all.push_back(static_cast<Cfake_link*>(l.get()));
        return all;
    }
    int unchoked() {
        int n = 0;
        for (Cfake_link* l : links())
            n += !l->choked;
        return n;
    }
    Cfake_link* optimistic() {
        Cfake_link* found = nullptr;
        for (Cfake_link* l : links())
            if (!l->choked && l->choke_record.optimistic) {
                EXPECT_EQ(found, nullptr) << "two optimistic unchokes";
                found = l;
            }
        return found;
    }
    void step(int slots) { choke_step(torrents, slots, state); }
    void fill(int slots) { fill_upload_slots(torrents, slots, state); }
};

void wait(int s) {
    advance_monotonic_clock_for_tests(seconds(s));
}

// --- The ranking of one step ---

// A link as a case gives it: its torrent, interest, rates, and whether and
// how long ago it was unchoked (or choked).
struct Clink_case {
    bool seeding;
    bool interested;
    int down, up;
    // 'n' never unchoked, 'u' unchoked, 'c' choked (after an unchoke), 'o'
    // holding the optimistic slot
    char was;
    int since;     // seconds since that unchoke or choke
    char expected; // 'U' unchoked, 'C' choked, '?' either (the optimistic draw)
};

struct Cstep_case {
    const char* name;
    int slots;
    std::vector<Clink_case> links;
    int unchoked; // in all
};

const Cstep_case step_cases[] = {
    {"downloading: tit-for-tat, fastest senders first",
     4,
     {{false, true, 10, 0, 'n', 0, '?'},
      {false, true, 50, 0, 'n', 0, 'U'},
      {false, true, 0, 0, 'n', 0, '?'},
      {false, true, 30, 0, 'n', 0, 'U'},
      {false, true, 20, 0, 'n', 0, '?'},
      {false, true, 40, 0, 'n', 0, 'U'}},
     4},
    {"downloading: what we send them does not count",
     4,
     {{false, true, 5, 900, 'u', 60, 'U'},
      {false, true, 1, 900, 'u', 60, 'U'},
      {false, true, 0, 900, 'u', 60, '?'},
      {false, true, 0, 900, 'u', 60, '?'},
      {false, true, 9, 0, 'c', 60, 'U'},
      {false, true, 0, 0, 'c', 60, '?'}},
     4},
    {"downloading: remotes that do not send make way for those waiting",
     5,
     {{false, true, 0, 500, 'u', 40, 'C'},
      {false, true, 0, 500, 'u', 40, 'C'},
      {false, true, 0, 0, 'o', 5, 'U'},
      {false, true, 0, 0, 'c', 15, 'C'},
      {false, true, 0, 0, 'n', 0, 'U'},
      {false, true, 0, 0, 'n', 0, 'U'},
      {false, true, 0, 0, 'c', 100, 'U'},
      {false, true, 0, 0, 'c', 90, 'U'}},
     5},
    {"downloading: a remote just unchoked has a step's time to send",
     4,
     {{false, true, 0, 0, 'u', 2, 'U'},
      {false, true, 70, 0, 'u', 90, 'U'},
      {false, true, 0, 0, 'u', 90, 'C'},
      {false, true, 60, 0, 'u', 90, 'U'},
      {false, true, 0, 0, 'o', 5, 'U'},
      {false, true, 0, 0, 'c', 20, 'C'}},
     4},
    {"seeding: fastest uploads first while in their turn",
     4,
     {{true, true, 0, 100, 'u', 5, '?'},
      {true, true, 0, 300, 'u', 5, 'U'},
      {true, true, 0, 200, 'u', 5, 'U'},
      {true, true, 0, 50, 'u', 5, '?'},
      {true, true, 0, 400, 'u', 5, 'U'}},
     4},
    {"seeding: what they send us does not count",
     4,
     {{true, true, 900, 10, 'u', 5, 'U'},
      {true, true, 900, 0, 'u', 5, '?'},
      {true, true, 0, 30, 'u', 5, 'U'},
      {true, true, 0, 20, 'u', 5, 'U'},
      {true, true, 5000, 5, 'u', 5, '?'}},
     4},
    {"seeding: a turn over gives way to the waiting, longest choked first",
     4,
     {{true, true, 0, 900, 'u', 31, 'C'},
      {true, true, 0, 800, 'u', 31, 'C'},
      {true, true, 0, 100, 'u', 10, 'U'},
      {true, true, 0, 0, 'c', 50, 'U'},
      {true, true, 0, 0, 'c', 5, 'C'},
      {true, true, 0, 0, 'c', 40, 'U'},
      {true, true, 0, 0, 'o', 5, 'U'}},
     4},
    {"seeding: with no one waiting the fastest keep their slots",
     4,
     {{true, true, 0, 900, 'u', 300, 'U'},
      {true, true, 0, 10, 'u', 300, 'U'},
      {true, true, 0, 800, 'u', 300, 'U'},
      {true, true, 0, 700, 'u', 300, 'U'},
      {true, false, 0, 0, 'n', 0, 'C'}},
     4},
    {"remotes not interested never hold a slot",
     0,
     {{false, false, 900, 900, 'u', 5, 'C'},
      {true, false, 900, 900, 'u', 5, 'C'},
      {false, true, 0, 0, 'n', 0, 'U'},
      {true, true, 0, 0, 'n', 0, 'U'}},
     2},
    {"no limit: every interested remote",
     0,
     {{false, true, 0, 0, 'n', 0, 'U'},
      {false, true, 3, 0, 'c', 5, 'U'},
      {true, true, 0, 0, 'u', 100, 'U'},
      {true, true, 0, 0, 'c', 1, 'U'},
      {true, true, 0, 0, 'n', 0, 'U'},
      {true, true, 0, 0, 'n', 0, 'U'}},
     6},
    {"downloading and seeding share the slots engine-wide",
     4,
     {{false, true, 500, 0, 'u', 60, 'U'},
      {false, true, 0, 0, 'u', 60, 'C'},
      {true, true, 0, 400, 'u', 5, 'U'},
      {true, true, 0, 300, 'u', 5, 'U'},
      {true, true, 0, 200, 'u', 5, 'C'},
      {false, true, 0, 0, 'n', 0, 'U'}},
     4},
};

TEST(Choker, step_ranks_as_the_table_says) {
    for (const Cstep_case& c : step_cases) {
        SCOPED_TRACE(c.name);
        Cchoker_fixture f;
        Ctorrent& downloading = f.add_torrent(false);
        Ctorrent& seeding = f.add_torrent(true);
        int64_t now = monotonic_seconds();
        std::vector<Cfake_link*> links;
        for (const Clink_case& l : c.links) {
            Cfake_link& link = f.add(l.seeding ? seeding : downloading);
            link.interested = l.interested;
            link.down = l.down;
            link.up = l.up;
            if (l.was == 'u') {
                link.choked = false;
                link.choke_record.unchoked_at = now - l.since;
            } else if (l.was == 'o') {
                link.choked = false;
                link.choke_record.unchoked_at = now - l.since;
                link.choke_record.optimistic = true;
                f.state.optimistic_since = now - l.since;
            } else if (l.was == 'c') {
                link.choke_record.unchoked_at = now - l.since - 30;
                link.choke_record.choked_at = now - l.since;
            }
            links.push_back(&link);
        }
        f.step(c.slots);
        for (size_t i = 0; i < links.size(); i++) {
            if (c.links[i].expected != '?') {
                EXPECT_EQ(links[i]->choked, c.links[i].expected == 'C') << "link " << i;
            }
        }
        EXPECT_EQ(f.unchoked(), c.unchoked);
    }
}

// --- Over time ---

TEST(Choker, paused_torrent_is_choked_by_step_and_fill) {
    Cchoker_fixture f;
    Ctorrent& running = f.add_torrent(true);
    Ctorrent& paused = f.add_torrent(true);
    Cfake_link& a = f.add(running);
    Cfake_link& b = f.add(paused);
    Cfake_link& c = f.add(paused);
    a.choked = b.choked = false;
    paused.running = false;
    f.fill(0);
    EXPECT_FALSE(a.choked);
    EXPECT_TRUE(b.choked);
    EXPECT_TRUE(c.choked);
    b.choked = false;
    f.step(0);
    EXPECT_FALSE(a.choked);
    EXPECT_TRUE(b.choked);
    EXPECT_TRUE(c.choked);
}

TEST(Choker, fill_takes_free_slots_engine_wide_the_last_one_optimistic) {
    Cchoker_fixture f;
    Ctorrent& t1 = f.add_torrent(false);
    Ctorrent& t2 = f.add_torrent(true);
    Cfake_link& gone = f.add(t1);
    gone.choked = false;
    gone.interested = false; // its slot is free again
    for (int i = 0; i < 3; i++) {
        f.add(t1);
        f.add(t2);
    }
    f.fill(4);
    EXPECT_TRUE(gone.choked);
    EXPECT_EQ(f.unchoked(), 4);
    ASSERT_NE(f.optimistic(), nullptr);
    EXPECT_EQ(f.state.optimistic_since, monotonic_seconds());
    // Full: a remote that turns interested now waits.
    Cfake_link& late = f.add(t2);
    f.fill(4);
    EXPECT_TRUE(late.choked);
    // Without a limit every interested remote is served at once.
    f.fill(0);
    EXPECT_EQ(f.unchoked(), 7);
}

TEST(Choker, step_keeps_what_the_fill_gave_while_in_turn) {
    Cchoker_fixture f;
    Ctorrent& t = f.add_torrent(true);
    for (int i = 0; i < 4; i++)
        f.add(t).up = 1000 * (i + 1);
    f.fill(4);
    for (int i = 0; i < 2; i++)
        f.add(t);
    Cfake_link* optimistic = f.optimistic();
    ASSERT_NE(optimistic, nullptr);
    wait(10);
    f.step(4);
    wait(10);
    f.step(4);
    for (Cfake_link* l : f.links())
        EXPECT_EQ(l->changes, l->up ? 1 : 0) << "only the first four were ever unchoked";
    EXPECT_EQ(f.optimistic(), optimistic);
}

TEST(Choker, optimistic_slot_rotates_every_30_seconds_preferring_new_remotes) {
    Cchoker_fixture f;
    Ctorrent& t = f.add_torrent(false);
    // Three remotes that send to us hold the regular slots throughout.
    for (int i = 0; i < 3; i++)
        f.add(t).down = 10000;
    std::vector<Cfake_link*> waiting;
    for (int i = 0; i < 4; i++)
        waiting.push_back(&f.add(t));
    f.step(4);
    std::vector<Cfake_link*> holders;
    for (int round = 0; round < 4; round++) {
        Cfake_link* o = f.optimistic();
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->down, 0);
        EXPECT_EQ(f.unchoked(), 4);
        // The same remote holds it for 30 s, over the steps between.
        for (int s = 0; s < 2; s++) {
            wait(10);
            f.step(4);
            EXPECT_EQ(f.optimistic(), o);
        }
        holders.push_back(o);
        wait(10);
        f.step(4); // 30 s on: it moves
        EXPECT_NE(f.optimistic(), o);
    }
    // Each draw went to one never unchoked while there was one.
    EXPECT_EQ(std::set<Cfake_link*>(holders.begin(), holders.end()).size(), 4u);
    // Every one has had a turn now: a newcomer is preferred at the next move.
    Cfake_link& newcomer = f.add(t);
    for (int s = 0; s < 3; s++) {
        wait(10);
        f.step(4);
    }
    EXPECT_EQ(f.optimistic(), &newcomer);
}

TEST(Choker, optimistic_slot_moves_at_once_when_its_holder_leaves) {
    Cchoker_fixture f;
    Ctorrent& t = f.add_torrent(false);
    for (int i = 0; i < 6; i++)
        f.add(t);
    f.step(4);
    Cfake_link* o = f.optimistic();
    ASSERT_NE(o, nullptr);
    o->interested = false;
    wait(10);
    f.step(4);
    EXPECT_TRUE(o->choked);
    ASSERT_NE(f.optimistic(), nullptr);
    EXPECT_NE(f.optimistic(), o);
    EXPECT_EQ(f.unchoked(), 4);
}

// Seeding to more remotes than there are slots: everyone is served in turns,
// and no turn runs on while others wait.
TEST(Choker, seeding_rotates_every_interested_remote) {
    struct Ccase {
        int remotes;
        int slots;
    };
    for (Ccase c : {Ccase{6, 4}, Ccase{12, 4}, Ccase{9, 8}, Ccase{40, 10}}) {
        SCOPED_TRACE(std::to_string(c.remotes) + " remotes, " + std::to_string(c.slots));
        Cchoker_fixture f;
        Ctorrent& t = f.add_torrent(true);
        std::vector<Cfake_link*> links;
        for (int i = 0; i < c.remotes; i++) {
            links.push_back(&f.add(t));
            links.back()->up = 1000 * (i + 1);
        }
        f.fill(c.slots);
        std::map<Cfake_link*, int> served, waited;
        int longest_wait = 0;
        int steps = 6 * c.remotes;
        for (int s = 0; s < steps; s++) {
            wait(10);
            f.step(c.slots);
            ASSERT_EQ(f.unchoked(), c.slots);
            for (Cfake_link* l : links) {
                if (!l->choked) {
                    served[l]++;
                    waited[l] = 0;
                } else {
                    longest_wait = std::max(longest_wait, ++waited[l]);
                }
            }
        }
        // A fair share is steps * slots / remotes; each got at least half.
        for (Cfake_link* l : links)
            EXPECT_GE(served[l] * 2 * c.remotes, steps * c.slots) << "up " << l->up;
        // The waiting are served in turns of 3 steps over the regular slots
        // (the optimistic slot only shortens the wait): a remote waits
        // about 3 (remotes - slots) / (slots - 1) steps; allow twice that.
        int turn_wait = 3 * (c.remotes - c.slots) / (c.slots - 1) + 1;
        EXPECT_LE(longest_wait, 2 * turn_wait);
        std::cout << c.remotes << " remotes, " << c.slots << " slots: waits up to " << longest_wait
                  << " steps, served";
        for (Cfake_link* l : links)
            std::cout << " " << served[l];
        std::cout << " of " << steps << " steps\n";
    }
}

} // namespace
