/*
 * Tests how Ctorrent turns metainfo into files, pieces, trackers and an info hash, and which
 * metainfo_error it returns for input it refuses. Small builders make bencoded values in memory,
 * and most tests parse these and look at the returned code or the filled fields. The last test
 * works from real files instead: outside tools write torrents for them, which are parsed, compared
 * by hash with libtorrent's answer and then checked against the data. Each parse gets a new
 * Ctorrent, so no result depends on an earlier one.
 */
#include <cstdio>
#include <functional>
#include <set>

#include "foundation/text.h"

#include "tests/needs_tool.h"
#include "torrent_test_support.h"

using namespace torrent_test;

namespace {

// The empty file path is what makes this a single-file torrent: the parsed file has an empty path
// and the name "t" becomes the location. With the default piece size, 100 bytes give one piece, so
// a test can spoil one field and leave the rest valid.
Cbencode_value ordinary(int64_t size, int64_t piece_size = 16384) {
    return make_metainfo("t", {{"", pattern(static_cast<size_t>(size), 1)}}, piece_size);
}

// Gives write access to the info dictionary inside top, where find only offers a const reference.
// An edit through it changes top itself, so top must be a non-const object that already has "info"
// and outlives the reference.
Cbencode_value& info_of(Cbencode_value& top) {
    return const_cast<Cbencode_value&>(top.find("info"));
}

// Builds a multi-file torrent directly from the entries, so that paths and lengths that must be
// refused reach the parser unchanged. The default pieces string is 20 bytes, one SHA-1 hash, which
// fits entries totalling 1 to 16384 bytes. An empty string makes the torrent count as a merkle
// one.
Cbencode_value with_files(const std::vector<Cbencode_value>& entries, int64_t piece_size = 16384,
                          const std::string& pieces = std::string(20, 'x')) {
    Cbencode_value info(Cbencode_value::vt_dictionary);
    info.set("name", "t");
    info.set("piece length", piece_size);
    info.set("pieces", pieces);
    Cbencode_value list(Cbencode_value::vt_list);
    for (const auto& e : entries)
        list.append(e);
    info.set("files", list);
    Cbencode_value top(Cbencode_value::vt_dictionary);
    top.set("info", info);
    return top;
}

// The path is a list of components, so a separator inside one string, as in "a/b", stays part of
// that component and does not split it.
Cbencode_value entry(std::vector<std::string> path, int64_t length) {
    Cbencode_value e(Cbencode_value::vt_dictionary);
    Cbencode_value p(Cbencode_value::vt_list);
    for (auto& c : path)
        p.append(c);
    e.set("path", p);
    e.set("length", length);
    return e;
}

// Returns only the verdict. Tests that look at the parsed fields keep their own Ctorrent.
metainfo_error parse(const Cbencode_value& v) {
    Ctorrent t;
    return t.parse_metainfo(v);
}

} // namespace

TEST(Metainfo, RefusalsNameTheRuleThatFailed) {
    // make is a function, so each row can build a value and then alter it in place; what labels
    // the row when its expectation fails.
    struct Case {
        const char* what;
        std::function<Cbencode_value()> make;
        metainfo_error expected;
    };
    // The first row shows that a value which is no dictionary has no reason of its own: it is
    // refused with empty_name, like a torrent without a usable name. The length rows come in pairs
    // around the limit, 255 bytes accepted and 256 refused.
    const Case cases[] = {
        {"not a dictionary", [] { return Cbencode_value(int64_t(5)); }, metainfo_error::empty_name},
        {"empty name",
         [] {
             auto v = ordinary(100);
             info_of(v).set("name", "");
             return v;
         },
         metainfo_error::empty_name},
        {"name ..",
         [] {
             auto v = ordinary(100);
             info_of(v).set("name", "..");
             return v;
         },
         metainfo_error::bad_name},
        {"name with slash",
         [] {
             auto v = ordinary(100);
             info_of(v).set("name", "a/b");
             return v;
         },
         metainfo_error::bad_name},
        // The name becomes a folder or file of its own, under the same rule
        // as every path component.
        {"name with backslash",
         [] {
             auto v = ordinary(100);
             info_of(v).set("name", "a\\b");
             return v;
         },
         metainfo_error::bad_name},
        {"name with colon",
         [] {
             auto v = ordinary(100);
             info_of(v).set("name", "c:x");
             return v;
         },
         metainfo_error::bad_name},
        {"name of 256 bytes",
         [] {
             auto v = ordinary(100);
             info_of(v).set("name", std::string(256, 'n'));
             return v;
         },
         metainfo_error::name_too_long},
        {"name of 255 bytes",
         [] {
             auto v = ordinary(100);
             info_of(v).set("name", std::string(255, 'n'));
             return v;
         },
         metainfo_error::none},
        {"component of 256 bytes",
         [] {
             return with_files({entry({"d", std::string(256, 'c')}, 5)});
         },
         metainfo_error::name_too_long},
        {"name with zero byte",
         [] {
             auto v = ordinary(100);
             // The explicit length 3 keeps the zero byte and the "b". Built from the literal
             // alone, the string would end at the zero byte and be the valid name "a".
             info_of(v).set("name", std::string("a\0b", 3));
             return v;
         },
         metainfo_error::bad_name},
        {"piece length 16383", [] { return ordinary(100, 16383); },
         metainfo_error::bad_piece_length},
        {"piece length 16777217", [] { return ordinary(100, 16777217); },
         metainfo_error::bad_piece_length},
        {"single file of length 0",
         [] {
             auto v = ordinary(100);
             // Only the length changes; the pieces string still holds the one hash made for 100
             // bytes. The expected code shows that the zero total is reported, not the hash count.
             info_of(v).set("length", int64_t(0));
             return v;
         },
         metainfo_error::empty_torrent},
        {"pieces one byte short",
         [] {
             auto v = ordinary(100);
             // 100 bytes need one hash of 20 bytes, so 19 bytes cannot match.
             info_of(v).set("pieces", std::string(19, 'x'));
             return v;
         },
         metainfo_error::bad_pieces_length},
        {"empty path", [] { return with_files({entry({}, 5)}); }, metainfo_error::empty_path},
        {"dot dot component",
         [] {
             return with_files({entry({"..", "x"}, 5)});
         },
         metainfo_error::bad_path_component},
        {"backslash", [] { return with_files({entry({"a\\b"}, 5)}); },
         metainfo_error::bad_path_component},
        {"slash", [] { return with_files({entry({"a/b"}, 5)}); },
         metainfo_error::bad_path_component},
        {"colon", [] { return with_files({entry({"c:"}, 5)}); },
         metainfo_error::bad_path_component},
        {"zero byte", [] { return with_files({entry({std::string("a\0b", 3)}, 5)}); },
         metainfo_error::bad_path_component},
        // "." and empty components name no folder of their own: d/./a and
        // d//a would be the file d/a of another entry.
        {"dot component",
         [] {
             return with_files({entry({"d", "a"}, 5), entry({"d", ".", "a"}, 5)});
         },
         metainfo_error::bad_path_component},
        {"empty component",
         [] {
             return with_files({entry({"d", "a"}, 5), entry({"d", "", "a"}, 5)});
         },
         metainfo_error::bad_path_component},
        {"only a dot", [] { return with_files({entry({"."}, 5)}); },
         metainfo_error::bad_path_component},
        {"file of length 0",
         [] {
             // The first entry keeps the total at 5, so the refusal is about the empty file itself
             // and not about an empty torrent.
             return with_files({entry({"a"}, 5), entry({"b"}, 0)});
         },
         metainfo_error::bad_file_length},
        {"same path twice",
         [] {
             return with_files({entry({"d", "a"}, 5), entry({"d", "a"}, 5)});
         },
         metainfo_error::duplicate_path},
        {"merkle hash of 19 bytes",
         [] {
             // Starts from a valid merkle torrent, so the shortened hash, 19 bytes where SHA-1 has
             // 20, is all that is wrong.
             auto v = make_metainfo("t", {{"", "abc"}}, 32768, true);
             info_of(v).set("merkle hash", std::string(19, 'h'));
             return v;
         },
         metainfo_error::bad_merkle_hash},
        {"merkle torrent without hash", [] { return with_files({entry({"a"}, 3)}, 32768, ""); },
         metainfo_error::bad_merkle_hash},
        {"too many pieces", [] { return with_files({entry({"a"}, int64_t(1) << 50)}, 16384, ""); },
         metainfo_error::too_large},
    };
    // The last row breaks two rules: 2^50 bytes in pieces of 2^14 would be 2^36 pieces, and the
    // merkle hash is absent as well. It expects too_large, so the size has to be judged before the
    // missing hash.
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.make()), c.expected) << c.what;

    // Every reason has its own text.
    std::set<std::string_view> texts;
    // Relies on the enum counting up from 0 without gaps and on name_too_long being its last
    // value. A reason added after it needs this bound moved, or its text goes unchecked.
    for (int e = 0; e <= static_cast<int>(metainfo_error::name_too_long); e++)
        texts.insert(metainfo_error_text(static_cast<metainfo_error>(e)));
    // Two reasons sharing a text would collapse into one set entry and make the count too small.
    EXPECT_EQ(texts.size(), static_cast<size_t>(metainfo_error::name_too_long) + 1);

    Ctorrent t;
    // The outer dictionary lacks its closing "e", so decoding fails before any metainfo rule
    // applies.
    EXPECT_EQ(t.parse_metainfo(Cbuffer(std::string_view("d4:infoi1e"))),
              metainfo_error::not_bencoded);
}

// 16384 is 2^14 and 16777216 is 2^24; the refusal table holds the values just outside, 16383 and
// 16777217.
TEST(Metainfo, PieceLengthBoundsAreInclusive) {
    EXPECT_EQ(parse(ordinary(100, 16384)), metainfo_error::none);
    EXPECT_EQ(parse(ordinary(100, 16777216)), metainfo_error::none);
}

TEST(Metainfo, TrackerList) {
    auto v = ordinary(10);
    Ctorrent none;
    ASSERT_EQ(none.parse_metainfo(v), metainfo_error::none);
    // Without any announce key the list is not empty but holds one empty string.
    EXPECT_EQ(none.trackers, std::vector<std::string>{""});

    v.set("announce", "http://a/announce");
    Cbencode_value empty_tiers(Cbencode_value::vt_list);
    // One tier with no trackers in it: the list is present yet offers nothing, so the parser has
    // to fall back to "announce".
    empty_tiers.append(Cbencode_value(Cbencode_value::vt_list));
    v.set("announce-list", empty_tiers);
    Ctorrent fallback;
    ASSERT_EQ(fallback.parse_metainfo(v), metainfo_error::none);
    EXPECT_EQ(fallback.trackers, std::vector<std::string>{"http://a/announce"});

    Cbencode_value tiers(Cbencode_value::vt_list);
    Cbencode_value t1(Cbencode_value::vt_list);
    t1.append("udp://b:1");
    t1.append("udp://c:2");
    Cbencode_value t2(Cbencode_value::vt_list);
    t2.append("http://d/x");
    tiers.append(t1);
    tiers.append(t2);
    // "announce" is still set from the step above, but the expected list lacks it: a filled
    // announce-list replaces it. Tiers are joined in order, with no trace of where one ends.
    v.set("announce-list", tiers);
    Ctorrent flattened;
    ASSERT_EQ(flattened.parse_metainfo(v), metainfo_error::none);
    EXPECT_EQ(flattened.trackers,
              (std::vector<std::string>{"udp://b:1", "udp://c:2", "http://d/x"}));
}

TEST(Metainfo, PiecesAndFilesOfOrdinaryTorrents) {
    Ctorrent one;
    ASSERT_EQ(one.parse_metainfo(ordinary(1)), metainfo_error::none);
    ASSERT_EQ(one.files.size(), 1u);
    EXPECT_EQ(one.files[0].path, "");
    EXPECT_EQ(one.location, "t");
    ASSERT_EQ(one.pieces.size(), 1u);
    EXPECT_EQ(one.pieces[0].size, 1);
    EXPECT_FALSE(one.merkle);
    // Parsing alone does not tell what is on disk; left stays -1 until a check has run.
    EXPECT_EQ(one.left, -1);

    Ctorrent t;
    // 49153 bytes fill three pieces and leave one byte for a fourth.
    ASSERT_EQ(t.parse_metainfo(ordinary(3 * 16384 + 1)), metainfo_error::none);
    ASSERT_EQ(t.pieces.size(), 4u);
    EXPECT_EQ(t.pieces[3].size, 1);
    EXPECT_EQ(t.pieces[0].size, 16384);
    // chunk_size is 32768 although the piece holds only 16384 bytes, so it cannot be used as a
    // bound for the piece's data.
    EXPECT_EQ(t.pieces[0].chunk_size, 32768);

    Ctorrent multi;
    ASSERT_EQ(multi.parse_metainfo(make_metainfo(
                  "m", {{"dir/a.txt", pattern(20000, 1)}, {"b", pattern(30000, 2)}}, 16384)),
              metainfo_error::none);
    ASSERT_EQ(multi.files.size(), 2u);
    // Paths in a multi-file torrent start with a slash, so they can be appended to the location.
    EXPECT_EQ(multi.files[0].path, "/dir/a.txt");
    // Ordinary files lie back to back: b starts right after the 20000 bytes of a.txt, in the
    // middle of piece 1. The 50000 bytes then need four pieces, as three hold only 49152.
    EXPECT_EQ(multi.files[1].offset, 20000);
    EXPECT_EQ(multi.size, 50000);
    EXPECT_EQ(multi.pieces.size(), 4u);
}

TEST(Metainfo, MerkleFilesStartOnPieceBoundaries) {
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(make_metainfo("m", {{"a", "x"}, {"b", "y"}}, 32768, true)),
              metainfo_error::none);
    EXPECT_TRUE(t.merkle);
    ASSERT_EQ(t.pieces.size(), 2u);
    EXPECT_EQ(t.pieces[0].size, 1);
    EXPECT_EQ(t.pieces[1].size, 1);
    // File a has one byte, yet b starts a full piece later. Offsets therefore contain gaps, and
    // each file's last piece is cut to the file's own end.
    EXPECT_EQ(t.files[1].offset, 32768);
    EXPECT_EQ(t.files[0].merkle_tree.leaf_count(), 1);

    Ctorrent big;
    ASSERT_EQ(big.parse_metainfo(make_metainfo(
                  "m", {{"a", pattern(40000, 1)}, {"b", pattern(16384 * 3, 2)}}, 16384, true)),
              metainfo_error::none);
    // 40000 bytes: 3 pieces (16384, 16384, 7232); then 3 of 16384 from offset 49152.
    ASSERT_EQ(big.pieces.size(), 6u);
    EXPECT_EQ(big.pieces[2].size, 7232);
    EXPECT_EQ(big.files[1].offset, 49152);
    // 49152 / 16384 = 3: pieces 0 to 2 belong to a alone.
    EXPECT_EQ(big.first_piece(big.files[1]), 3);
}

TEST(Metainfo, InfoHashIsTakenOverTheSortedEncoding) {
    // Keys out of order in the file: the hash is over the sorted re-encoding.
    std::string pieces(20, 'p');
    // "pieces" stands before "piece length" here, but sorts after it because a space is less than
    // "s".
    std::string unsorted =
        "d4:infod6:lengthi5e4:name1:x6:pieces20:" + pieces + "12:piece lengthi16384eee";
    std::string sorted = "d6:lengthi5e4:name1:x12:piece lengthi16384e6:pieces20:" + pieces + "e";
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(Cbuffer(std::string_view(unsorted))), metainfo_error::none);
    // info holds just the info dictionary in sorted form, without the outer one, and these are the
    // bytes that get hashed.
    EXPECT_EQ(t.info.string(), sorted);
    EXPECT_EQ(t.info_hash, compute_sha1(sorted));
}

namespace {

// Returns what the command prints, without trailing line ends, so "1\n" compares equal to "1". The
// exit status is dropped: a command that cannot start or prints nothing gives an empty string, and
// callers must judge by the output.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Importing the module is the real test: a missing interpreter or module prints nothing to
// standard output and so yields false.
bool have_libtorrent() {
    return run("/usr/bin/python3 -c 'import libtorrent; print(1)' 2>/dev/null") == "1";
}

// The path is placed between single quotes for the shell, so it must not contain one. If the
// script fails the result is empty and matches no hash.
std::string libtorrent_hash(const std::string& torrent_file) {
    return run("/usr/bin/python3 -c 'import libtorrent as lt, sys; "
               "print(str(lt.torrent_info(sys.argv[1]).info_hashes().v1))' '" +
               torrent_file + "' 2>/dev/null");
}

Cbuffer file_buffer(const std::string& path) {
    Cbuffer b;
    b.read_file(path);
    return b;
}

} // namespace

TEST(Metainfo, InfoHashMatchesMktorrentAndLibtorrent) {
    SKIP_WITHOUT_TOOL(have_libtorrent(), "python3-libtorrent is not installed");
    Temp_folder tmp;
    // At 32768 bytes a piece, neither file in data fills whole pieces (100000 = 3 * 32768 + 1696),
    // and one lies in a subfolder, so nested paths are covered too.
    write_all(tmp / "data/sub/one.bin", pattern(100000, 1));
    write_all(tmp / "data/two.bin", pattern(5, 2));
    write_all(tmp / "single.bin", pattern(70000, 3));

    struct Made {
        std::string file;
        std::string command;
    };
    std::vector<Made> made;
    bool have_mktorrent = run("command -v mktorrent") != "";
    // ADD_FAILURE marks the test as failed but does not leave it, so the libtorrent torrents below
    // are still compared.
    if (!have_mktorrent && running_in_ci())
        ADD_FAILURE() << "mktorrent is not installed (CI is set: every tool must be there)";
    if (have_mktorrent) {
        // mktorrent's -l is a power of two: 15 means pieces of 32768 bytes, and 16 below means
        // 65536.
        made.push_back({tmp / "mk.torrent", "mktorrent -l 15 -a http://127.0.0.1:1/announce -o '" +
                                                (tmp / "mk.torrent") + "' '" + (tmp / "data") +
                                                "' >/dev/null 2>&1"});
        made.push_back({tmp / "mk1.torrent", "mktorrent -l 16 -a udp://127.0.0.1:2/ -o '" +
                                                 (tmp / "mk1.torrent") + "' '" +
                                                 (tmp / "single.bin") + "' >/dev/null 2>&1"});
    }
    // The output name carries the source name, and the loop below relies on it: "single" in the
    // file name tells it which data belongs to the torrent. The script's arguments are the
    // content, the folder that contains it, from which the piece hashes are read, and the output
    // file.
    for (const char* what : {"data", "single.bin"}) {
        std::string out = tmp / (std::string("lt-") + what + ".torrent");
        made.push_back({out, "/usr/bin/python3 -c 'import libtorrent as lt, sys\n"
                             "fs = lt.file_storage()\n"
                             "lt.add_files(fs, sys.argv[1])\n"
                             "t = lt.create_torrent(fs, 32768, flags=lt.create_torrent.v1_only)\n"
                             "t.add_tracker(\"http://127.0.0.1:1/announce\")\n"
                             "lt.set_piece_hashes(t, sys.argv[2])\n"
                             "open(sys.argv[3], \"wb\").write(lt.bencode(t.generate()))' '" +
                                 (tmp / what) + "' '" + tmp.path() + "' '" + out + "' 2>&1"});
    }
    for (const Made& m : made) {
        // The output is ignored. A tool that failed is noticed when its torrent does not parse,
        // and the message then shows the command.
        run(m.command);
        Ctorrent t;
        ASSERT_EQ(t.parse_metainfo(file_buffer(m.file)), metainfo_error::none) << m.command;
        EXPECT_EQ(hex_encode(t.info_hash), libtorrent_hash(m.file)) << m.file;
        EXPECT_FALSE(t.trackers.empty());
        // The data those tools hashed is complete by our check pass too.
        bool single =
            m.file.find("single") != std::string::npos || m.file.find("mk1") != std::string::npos;
        // The storage must point at the original data, not at a location derived from the
        // torrent's name: the file itself for a single-file torrent, the folder for the others. It
        // has to be open before the check reads it.
        t.open_storage(single ? tmp / "single.bin" : tmp / "data");
        finish_check(t);
        // left has moved from -1 to 0, so the check has run and found no byte missing; the next
        // line confirms it piece by piece.
        EXPECT_EQ(t.left, 0) << m.file;
        EXPECT_EQ(valid_count(t), t.piece_count()) << m.file;
    }
}
