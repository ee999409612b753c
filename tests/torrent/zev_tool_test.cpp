// zev info and zev verify as processes.
#include <cstdio>
#include <sys/wait.h>

#include "tests/needs_tool.h"
#include "torrent_test_support.h"

using namespace torrent_test;

namespace {

const std::string zev = HARVANE_BINARY_DIR "/tools/zev";

struct Result {
    int status = -1;
    std::string out;
};

Result run(const std::string& args) {
    Result r;
    FILE* p = ::popen((zev + " " + args + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int s = ::pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return r;
}

void save(const std::string& path, const Cbencode_value& v) {
    write_all(path, v.encode().string());
}

class Zev_tool : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TOOL(::access(zev.c_str(), X_OK) == 0, zev << " is not built");
        files = {{"a.bin", pattern(70000, 1)}, {"d/b.bin", pattern(50000, 2)}};
        metainfo = make_metainfo("data", files, 32768, false, {"http://127.0.0.1:1/announce"});
        save(tmp / "t.torrent", metainfo);
        Ctorrent t;
        t.parse_metainfo(metainfo);
        hash = hex_encode(t.info_hash);
    }
    Temp_folder tmp;
    std::vector<File_spec> files;
    Cbencode_value metainfo;
    std::string hash;
};

} // namespace

TEST_F(Zev_tool, Info) {
    Result r = run("info '" + (tmp / "t.torrent") + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(hash), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("http://127.0.0.1:1/announce"), std::string::npos);
    EXPECT_NE(r.out.find("data/d/b.bin"), std::string::npos);
    EXPECT_NE(r.out.find("120000"), std::string::npos);

    r = run("info --json '" + (tmp / "t.torrent") + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"info_hash\":\"" + hash + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"pieces\":4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"path\":\"data/a.bin\",\"size\":70000}"), std::string::npos) << r.out;

    Cbencode_value bad = metainfo;
    const_cast<Cbencode_value&>(bad.find("info")).set("piece length", int64_t(100));
    save(tmp / "bad.torrent", bad);
    r = run("info '" + (tmp / "bad.torrent") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("piece length"), std::string::npos) << r.out;

    EXPECT_EQ(run("info '" + (tmp / "none.torrent") + "'").status, 2);
    EXPECT_EQ(run("info").status, 2);
    EXPECT_EQ(run("info --help").status, 0);
}

TEST_F(Zev_tool, LocalCommandsAnswerHelpAndVersion) {
    for (const char* command : {"info", "verify", "make"}) {
        EXPECT_EQ(run(std::string(command) + " --help").status, 0) << command;
        Result r = run(std::string(command) + " --version");
        EXPECT_EQ(r.status, 0) << command << ": " << r.out;
        EXPECT_EQ(r.out.rfind("zev ", 0), 0u) << command << ": " << r.out;
    }
}

TEST_F(Zev_tool, Verify) {
    Result r = run("verify '" + (tmp / "t.torrent") + "' '" + (tmp / "data") + "'");
    EXPECT_EQ(r.status, 2) << r.out; // no such location

    write_files(tmp / "data", files);
    r = run("verify '" + (tmp / "t.torrent") + "' '" + (tmp / "data") + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("pieces: 4/4"), std::string::npos) << r.out;

    // One flipped byte in b.bin (byte 70010 of the torrent: piece 2, which
    // holds 4464 bytes of a.bin and 28304 of b.bin).
    std::string b = files[1].data;
    b[10] ^= 1;
    write_all(tmp / "data/d/b.bin", b);
    r = run("verify --json '" + (tmp / "t.torrent") + "' '" + (tmp / "data") + "'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\"pieces_held\":3,\"pieces\":4,\"left\":32768"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"path\":\"data/a.bin\",\"size\":70000,\"left\":4464}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"path\":\"data/d/b.bin\",\"size\":50000,\"left\":28304}"),
              std::string::npos)
        << r.out;
    // The data is left as it was.
    EXPECT_EQ(read_all(tmp / "data/d/b.bin"), b);
    EXPECT_EQ(run("verify '" + (tmp / "t.torrent") + "'").status, 2);
}

TEST_F(Zev_tool, VerifyThreadsGiveTheSameVerdicts) {
    // One flipped byte in piece 1 and b.bin cut short: the same answer
    // whatever the number of hashing threads.
    std::string a = files[0].data;
    a[40000] ^= 1;
    write_all(tmp / "data/a.bin", a);
    write_all(tmp / "data/d/b.bin", files[1].data.substr(0, 20000));
    std::string where = " '" + (tmp / "t.torrent") + "' '" + (tmp / "data") + "'";
    Result one = run("verify --json --threads 1" + where);
    EXPECT_EQ(one.status, 1) << one.out;
    EXPECT_NE(one.out.find("\"pieces_held\":1,\"pieces\":4"), std::string::npos) << one.out;
    for (const char* option : {"--threads 3", "--threads=2", "--threads 64"}) {
        Result r = run(std::string("verify --json ") + option + where);
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.out, one.out) << option;
    }
    for (const char* option : {"--threads 0", "--threads", "--threads=x", "--threads 2000"})
        EXPECT_EQ(run(std::string("verify ") + option + where).status, 2) << option;
}

TEST_F(Zev_tool, VerifyMerkleTorrentMadeByZevMake) {
    // zev make keeps no folders: every file lies under its base name.
    write_all(tmp / "flat/a.bin", files[0].data);
    write_all(tmp / "flat/b.bin", files[1].data);
    Result made = run("make --merkle -o '" + (tmp / "m.torrent") + "' '" + (tmp / "flat") + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    Result r = run("info '" + (tmp / "m.torrent") + "'");
    EXPECT_NE(r.out.find("merkle:       yes"), std::string::npos) << r.out;
    r = run("verify '" + (tmp / "m.torrent") + "' '" + (tmp / "flat") + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    // One bad block loses that file's pieces only.
    std::string a = files[0].data;
    a[40000] ^= 1;
    write_all(tmp / "flat/a.bin", a);
    r = run("verify --json '" + (tmp / "m.torrent") + "' '" + (tmp / "flat") + "'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("{\"path\":\"flat/a.bin\",\"size\":70000,\"left\":70000}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"path\":\"flat/b.bin\",\"size\":50000,\"left\":0}"), std::string::npos)
        << r.out;
}
