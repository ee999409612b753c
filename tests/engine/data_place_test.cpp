// Where a torrent's data lives: skipped files are not created, a torrent
// whose selection is in is complete, its data moves to another folder (on
// the same file system or another, where the room is checked) and seeds from
// there, completed data leaves Incompletes, the engine's own files move to
// the data folder once, and files take the user's umask (the engine's own
// stay private).
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "engine/state_file.h"
#include "engine_helpers.h"
#include "foundation/stream.h"
#include "foundation/text.h"
#include "tests/needs_tool.h"
#include "torrent/torrent_file.h"

using namespace engine_test;

namespace {

using Cfile = Cdata_file;

constexpr int64_t piece = 16384;

struct Cseen {
    bool found = false;
    bool checking = false;
    bool moving = false;
    bool running = false;
    int64_t left = -2;
    int64_t selected_left = -2;
    std::string location;
};

Cseen look(Cserver& s, const std::string& hash) {
    std::lock_guard<Cserver> g(s);
    Cseen seen;
    for (const auto& t : s.torrents())
        if (t->info_hash == hash) {
            seen.found = true;
            seen.checking = t->checking();
            seen.moving = t->moving;
            seen.running = t->running;
            seen.left = t->left;
            seen.selected_left = t->selected_left();
            seen.location = t->location;
        }
    return seen;
}

std::string describe(Cserver& s, const std::string& hash) {
    std::lock_guard<Cserver> g(s);
    std::string text;
    for (const auto& t : s.torrents())
        if (t->info_hash == hash) {
            text += "left " + std::to_string(t->left) + " at " + t->location + "\n";
            for (const Calert& a : t->alerts)
                if (a.level() < 7)
                    text += a.message() + "\n";
        }
    for (const Calert& a : s.alerts())
        text += "server: " + a.message() + "\n";
    return text;
}

bool settled(Cserver& s, const std::string& hash) {
    Cseen seen = look(s, hash);
    return seen.found && !seen.checking && !seen.moving;
}

// The size and bytes left of a torrent as the snapshot gives them.
std::pair<int64_t, int64_t> snapshot_size_and_left(Cserver& s, const std::string& hash) {
    Cbuffer b = s.get_status(hash, 0);
    Cstream_reader r(b.data(), b.size());
    r.read_string();
    r.read_string();
    r.read_int(4); // no trackers asked for
    r.read_int(8);
    int64_t left = static_cast<int64_t>(r.read_int(8));
    int64_t size = static_cast<int64_t>(r.read_int(8));
    return {size, left};
}

// A seed engine holding `files` of torrent `name` below `folder`.
struct Cswarm {
    Cswarm(const std::string& root, const std::string& name, const std::vector<Cfile>& files)
        : metainfo(metainfo_of_files(name, files)), hash(info_hash_of(metainfo)),
          seed_dir(root + "/seed") {
        for (const Cfile& f : files)
            write_whole(seed_dir + "/data/" + name + "/" + f.path, f.data);
        seed = std::make_unique<Cengine>(seed_dir);
        seed->server->bind_address(*Cnet_address::parse_address("127.0.21.1"));
    }
    bool start_seed() {
        if (!seed->start())
            return false;
        std::string name = metainfo.find("info").find("name").string();
        return seed->server->add_torrent(metainfo.encode(), seed_dir + "/data/" + name) == 0 &&
               wait_for([&] { return look(*seed->server, hash).left == 0; });
    }
    // A downloader from the seed into `where`, with `skipped` files at skip
    // priority before any peer is known.
    std::unique_ptr<Cengine> leech(const std::string& dir, const std::string& where,
                                   const std::vector<std::string>& skipped, uint32_t ipa) {
        auto l = std::make_unique<Cengine>(dir);
        l->server->bind_address(Cnet_address::v4(ipa, 0));
        if (!l->start())
            return nullptr;
        if (l->server->add_torrent(metainfo.encode(), where) != 0)
            return nullptr;
        for (const std::string& p : skipped)
            l->server->set_file_priority(hash, "/" + p, skip_priority);
        l->server->open_link(
            zevp_link(hash, inet_addr("127.0.21.1"), seed->server->bound_peer_port()));
        return l;
    }

    Cbencode_value metainfo;
    std::string hash;
    std::string seed_dir;
    std::unique_ptr<Cengine> seed;
};

struct Cselection_case {
    const char* label;
    std::vector<Cfile> files;
    // The skipped file "b" is never on disk under its name; the bytes of
    // pieces it shares with wanted files wait in ".parts/b".
    bool b_parked;
    friend void PrintTo(const Cselection_case& k, std::ostream* out) { *out << k.label; }
};

class ServerSelection : public ::testing::TestWithParam<Cselection_case> {};

} // namespace

TEST_P(ServerSelection, skipped_files_are_not_created_and_the_selection_completes) {
    const Cselection_case& k = GetParam();
    Ctemp_dir dir;
    Cswarm swarm(dir.path, "sel", k.files);
    ASSERT_TRUE(swarm.start_seed()) << describe(*swarm.seed->server, swarm.hash);
    fs::create_directories(dir.path + "/leech");
    std::string where = dir.path + "/leech/Incompletes/sel";
    auto leech = swarm.leech(dir.path + "/leech", where, {"b"}, inet_addr("127.0.21.2"));
    ASSERT_TRUE(leech);
    Cserver& s = *leech->server;
    ASSERT_TRUE(wait_for([&] {
        Cseen seen = look(s, swarm.hash);
        return !seen.checking && seen.selected_left == 0;
    })) << describe(s, swarm.hash);
    Cseen seen = look(s, swarm.hash);
    EXPECT_GT(seen.left, 0); // the skipped file's own pieces were never taken
    auto [size, selected_left] = snapshot_size_and_left(s, swarm.hash);
    EXPECT_EQ(size, int64_t(k.files[0].data.size() + k.files[2].data.size()));
    EXPECT_EQ(selected_left, 0);
    EXPECT_EQ(read_whole(where + "/a"), k.files[0].data);
    EXPECT_EQ(read_whole(where + "/c"), k.files[2].data);
    {
        // The admin protocol's status says the same.
        Cadmin_client c(leech->admin_port());
        ASSERT_TRUE(c.send_bytes(Cadmin_client::frame(action("get status"))));
        std::string reply = c.receive_frame();
        Cbencode_value v;
        ASSERT_EQ(v.parse(std::string_view(reply).substr(1)), 0);
        const Cbencode_value& t = v.find("files").find(swarm.hash);
        EXPECT_EQ(t.find("selected size").integer(), size);
        EXPECT_EQ(t.find("selected left").integer(), 0);
        EXPECT_GT(t.find("left").integer(), 0);
    }
    EXPECT_FALSE(fs::exists(where + "/b"));
    struct stat st;
    bool parked = ::stat((where + "/.parts/b").c_str(), &st) == 0;
    EXPECT_EQ(parked, k.b_parked);
    if (parked) { // not preallocated: fewer blocks than its length needs
        EXPECT_LT(int64_t(st.st_blocks) * 512, int64_t(k.files[1].data.size()));
    }

    // A restart checks the shared pieces in the parked file: the selection
    // is still whole, nothing fetched again.
    leech->stop();
    leech = std::make_unique<Cengine>(dir.path + "/leech");
    leech->server->bind_address(*Cnet_address::parse_address("127.0.21.2"));
    ASSERT_TRUE(leech->start());
    Cserver& again = *leech->server;
    ASSERT_TRUE(wait_for([&] {
        Cseen now = look(again, swarm.hash);
        return now.found && !now.checking && now.selected_left == 0;
    })) << describe(again, swarm.hash);

    // Selected later, it is created and fetched.
    again.set_file_priority(swarm.hash, "/b", 0);
    again.open_link(
        zevp_link(swarm.hash, inet_addr("127.0.21.1"), swarm.seed->server->bound_peer_port()));
    ASSERT_TRUE(wait_for([&] { return look(again, swarm.hash).left == 0; }))
        << describe(again, swarm.hash);
    EXPECT_EQ(read_whole(where + "/b"), k.files[1].data);
    EXPECT_FALSE(fs::exists(where + "/.parts"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ServerSelection,
                         ::testing::Values(
                             // b fills pieces 2 to 4 alone.
                             Cselection_case{"aligned",
                                             {{"a", random_bytes(2 * piece, 1)},
                                              {"b", random_bytes(3 * piece, 2)},
                                              {"c", random_bytes(20000, 3)}},
                                             false},
                             // a's last piece and c's first hold bytes of b: those reach b.
                             Cselection_case{"shared_pieces",
                                             {{"a", random_bytes(40000, 4)},
                                              {"b", random_bytes(120000, 5)},
                                              {"c", random_bytes(30000, 6)}},
                                             true}),
                         [](const ::testing::TestParamInfo<Cselection_case>& i) {
                             return std::string(i.param.label);
                         });

namespace {

using Cfile = Cdata_file;

// A private tmpfs of `megabytes` at `at`, in a mount namespace of this
// process alone (the test runs as one process, before any thread starts).
// Empty when it cannot be made, with the reason.
std::string private_tmpfs(const std::string& at, int megabytes) {
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    fs::create_directories(at);
    std::string size = "size=" + std::to_string(megabytes) + "m";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    return {};
}

// Moves the seed's data to `folder`, then a new leech downloads it whole
// from the seed: it seeds from the new place.
void move_then_seed(const std::string& root, const std::string& folder) {
    std::vector<Cfile> files = {{"a", random_bytes(300000, 7)}, {"b", random_bytes(70000, 8)}};
    Cswarm swarm(root, "moved", files);
    ASSERT_TRUE(swarm.start_seed());
    Cserver& s = *swarm.seed->server;
    std::string problem;
    ASSERT_EQ(s.move_torrent(swarm.hash, folder, &problem), Cserver::move_started) << problem;
    ASSERT_TRUE(wait_for([&] { return settled(s, swarm.hash); })) << describe(s, swarm.hash);
    Cseen seen = look(s, swarm.hash);
    EXPECT_EQ(seen.location, folder + "/moved") << describe(s, swarm.hash);
    EXPECT_EQ(seen.left, 0); // no piece lost on the way
    EXPECT_TRUE(seen.running);
    EXPECT_FALSE(fs::exists(swarm.seed_dir + "/data/moved"));
    EXPECT_EQ(read_whole(folder + "/moved/a"), files[0].data);
    EXPECT_EQ(read_whole(folder + "/moved/b"), files[1].data);

    fs::create_directories(root + "/leech");
    std::string where = root + "/leech/got";
    auto leech = swarm.leech(root + "/leech", where, {}, inet_addr("127.0.21.3"));
    ASSERT_TRUE(leech);
    ASSERT_TRUE(wait_for([&] { return look(*leech->server, swarm.hash).left == 0; }))
        << describe(*leech->server, swarm.hash) << describe(s, swarm.hash);
    EXPECT_EQ(read_whole(where + "/a"), files[0].data);
}

} // namespace

TEST(ServerMove, same_file_system_by_rename) {
    Ctemp_dir dir;
    move_then_seed(dir.path, dir.path + "/elsewhere/deeper");
}

TEST(ServerMove, another_file_system_by_copy_and_room_checked) {
    Ctemp_dir dir;
    std::string mount_point = dir.path + "/tmpfs";
    if (std::string why = private_tmpfs(mount_point, 2); !why.empty())
        GTEST_SKIP() << "no private tmpfs here: " << why;
    // A torrent larger than the tmpfs is refused, its data left where it was.
    {
        Ctemp_dir big;
        Cswarm swarm(big.path, "big", {{"a", random_bytes(3 << 20, 9)}});
        ASSERT_TRUE(swarm.start_seed());
        std::string problem;
        EXPECT_EQ(swarm.seed->server->move_torrent(swarm.hash, mount_point, &problem),
                  Cserver::move_no_room);
        EXPECT_NE(problem.find("not enough room"), std::string::npos) << problem;
        EXPECT_EQ(look(*swarm.seed->server, swarm.hash).location, swarm.seed_dir + "/data/big");
    }
    move_then_seed(dir.path, mount_point + "/in");
    ::umount(mount_point.c_str());
}

TEST(ServerMove, completed_data_leaves_incompletes_and_zev_moves_it_again) {
    Ctemp_dir dir;
    std::vector<Cfile> files = {{"a", random_bytes(50000, 10)}, {"b", random_bytes(9000, 11)}};
    Cswarm swarm(dir.path, "done", files);
    ASSERT_TRUE(swarm.start_seed());
    std::string leech_dir = dir.path + "/leech";
    fs::create_directories(leech_dir);
    auto leech = std::make_unique<Cengine>(leech_dir);
    leech->server->completed_dir(leech_dir);
    leech->server->bind_address(*Cnet_address::parse_address("127.0.21.4"));
    ASSERT_TRUE(leech->start());
    Cserver& s = *leech->server;
    ASSERT_EQ(s.add_torrent(swarm.metainfo.encode(), s.incompletes_path() + "/done"), 0);
    s.open_link(
        zevp_link(swarm.hash, inet_addr("127.0.21.1"), swarm.seed->server->bound_peer_port()));
    ASSERT_TRUE(wait_for([&] {
        Cseen seen = look(s, swarm.hash);
        return seen.left == 0 && !seen.moving && seen.location == leech_dir + "/done";
    })) << describe(s, swarm.hash);
    EXPECT_EQ(read_whole(leech_dir + "/done/a"), files[0].data);
    EXPECT_FALSE(fs::exists(s.incompletes_path() + "/done"));
    // The new place is what the state keeps.
    ASSERT_TRUE(wait_for([&] {
        Cbuffer content;
        if (content.read_file(s.state_path()))
            return false;
        for (auto& t : read_state_file(content, nullptr))
            if (t->info_hash == swarm.hash)
                return t->location == leech_dir + "/done";
        return false;
    }));

    std::string zev = std::string(HARVANE_BINARY_DIR) + "/tools/zev";
    SKIP_WITHOUT_TOOL(fs::exists(zev), "zev is not built");
    std::string target = dir.path + "/by zev";
    std::string command = zev + " --admin 127.0.0.1:" + std::to_string(leech->admin_port()) +
                          " move " + hex_encode(swarm.hash) + " '" + target + "' 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_EQ(out, target + "/done\n");
    EXPECT_EQ(read_whole(target + "/done/b"), files[1].data);
    ASSERT_TRUE(wait_for([&] { return settled(s, swarm.hash); }));
    EXPECT_EQ(look(s, swarm.hash).left, 0);
    // A folder that holds that name already is refused, nothing touched.
    fs::create_directories(dir.path + "/taken/done");
    std::string problem;
    EXPECT_EQ(s.move_torrent(swarm.hash, dir.path + "/taken", &problem), Cserver::move_refused);
    EXPECT_NE(problem.find("exists already"), std::string::npos) << problem;
    EXPECT_EQ(look(s, swarm.hash).location, target + "/done");
}

TEST(ServerMigration, older_engine_files_move_to_the_data_folder_once) {
    Ctemp_dir dir;
    std::string files = dir.path + "/Harvane";
    std::string data = dir.path + "/share/harvane";
    fs::create_directories(files);
    {
        Cengine e(files);
        ASSERT_TRUE(e.start());
        ASSERT_EQ(e.server->add_torrent(make_metainfo("old").encode(), files + "/Incompletes/old"),
                  0);
        e.stop();
    }
    ASSERT_TRUE(fs::exists(files + "/state.bin"));
    {
        Cengine e(files);
        e.server->data_dir(data);
        ASSERT_TRUE(e.start());
        EXPECT_EQ(e.server->state_path(), data + "/state.bin");
        std::lock_guard<Cserver> g(*e.server);
        EXPECT_EQ(e.server->torrents().size(), 1u);
    }
    EXPECT_FALSE(fs::exists(files + "/state.bin"));
    EXPECT_TRUE(fs::exists(data + "/state.bin"));
    struct stat st;
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Once: a state.bin that turns up in the old place later stays there.
    fs::copy_file(data + "/state.bin", files + "/state.bin");
    {
        Cengine e(files);
        e.server->data_dir(data);
        ASSERT_TRUE(e.start());
    }
    EXPECT_TRUE(fs::exists(files + "/state.bin"));
}

TEST(FileModes, data_files_take_the_umask_and_the_state_stays_private) {
    struct Ccase {
        mode_t umask;
        mode_t data;
    };
    Ctemp_dir dir;
    for (Ccase k : {Ccase{022, 0644}, Ccase{002, 0664}, Ccase{077, 0600}, Ccase{0, 0666}}) {
        SCOPED_TRACE(std::to_string(k.umask));
        mode_t old = ::umask(k.umask);
        std::string name = dir.path + "/u" + std::to_string(k.umask) + "/sub/file";
        Ctorrent_file f;
        f.size = 1000;
        EXPECT_EQ(f.open_read_write(name, true), 0);
        std::string state = dir.path + "/state" + std::to_string(k.umask) + ".bin";
        std::string problem;
        EXPECT_EQ(write_state_atomic(state, Cbuffer(std::string_view("x")), problem), 0);
        ::umask(old);
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, k.data);
        EXPECT_EQ(st.st_size, 1000);
        ASSERT_EQ(::stat((dir.path + "/u" + std::to_string(k.umask) + "/sub").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0777 & ~k.umask);
        ASSERT_EQ(::stat(state.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}
