// The url-list of a metainfo, and the file URLs made from it.
#include <gtest/gtest.h>

#include "foundation/bencode.h"
#include "foundation/stream.h"
#include "torrent/torrent.h"
#include "torrent/web_seed_urls.h"

namespace {

// A bencoded string.
std::string b(const std::string& s) {
    // "abc" becomes "3:abc"; the length counts bytes, so control bytes need no escaping.
    return std::to_string(s.size()) + ":" + s;
}

Cbencode_value parse(const std::string& text) {
    Cbencode_value v;
    // A parse error is reported together with the text but does not end the test; the value is
    // returned either way.
    EXPECT_EQ(v.parse(text.data(), text.size()), 0) << text;
    return v;
}

} // namespace

TEST(Web_seed_urls, url_list_is_one_url_or_a_list_of_usable_ones) {
    struct Ccase {
        std::string bencoded;
        std::vector<std::string> urls;
    };
    const std::string a = "http://a.test/file", d = "https://b.test/dir/";
    // The order of the list is kept, as the second case shows with d before a. In the third, a
    // appears twice directly and once inside a nested list, yet comes out once. A value that is
    // neither a string nor a list gives no URLs.
    const Ccase cases[] = {
        {b(a), {a}},
        {"l" + b(d) + b(a) + "e", {d, a}},
        // Other schemes, no host, spaces and control bytes, non-strings,
        // copies: left out.
        {"l" + b("ftp://a.test/x/") + b("http://") + b("http:///i") + "i5e" + b("http://a b.te") +
             b("http://a\x01b/") + "l" + b(a) + "e" + b(a) + b(a) + "e",
         {a}},
        {"i7e", {}},
        {"0:", {}},
        {"d3:url" + b(a) + "e", {}},
    };
    for (const Ccase& k : cases)
        EXPECT_EQ(read_url_list(parse(k.bencoded)), k.urls) << k.bencoded;
    EXPECT_TRUE(usable_web_seed_url("http://user@host:80/x"));
    // A port alone does not make up for a missing host, while a user name before the host is
    // accepted.
    EXPECT_FALSE(usable_web_seed_url("http://:80/x"));
    EXPECT_FALSE(usable_web_seed_url("http://h/" + std::string(max_web_seed_url, 'x')));
}

TEST(Web_seed_urls, metainfo_keeps_its_web_seeds) {
    Ctorrent t;
    // Written out by hand with keys in sorted order. Five bytes at a piece length of 16384 make
    // one piece, hence one 20-byte hash; its content is arbitrary, since nothing is checked
    // against it here.
    std::string info =
        "d6:lengthi5e4:name3:abc12:piece lengthi16384e6:pieces20:" + std::string(20, 'x') + "e";
    std::string with =
        "d4:info" + info + "8:url-listl" + b("http://a.test/a") + b("nonsense") + "ee";
    ASSERT_EQ(t.parse_metainfo(Cbuffer(with.data(), with.size())), metainfo_error::none);
    EXPECT_EQ(t.web_seeds, std::vector<std::string>{"http://a.test/a"});
    std::string without = "d4:info" + info + "e";
    // The same object is parsed again on purpose: the earlier web seeds must be replaced by the
    // new, empty list and not kept.
    ASSERT_EQ(t.parse_metainfo(Cbuffer(without.data(), without.size())), metainfo_error::none);
    EXPECT_TRUE(t.web_seeds.empty());
}

TEST(Web_seed_urls, file_urls_append_name_and_path_percent_encoded) {
    struct Ccase {
        const char* base;
        const char* name;
        const char* path;
        const char* url;
    };
    // An empty path means a single file: a base without a final slash is then the file's own URL,
    // and one with a slash gets the name added. With a path, name and path are always appended,
    // and a missing slash is put in. Slashes inside the path stay, while other reserved characters
    // are encoded byte by byte, so the two UTF-8 bytes of one letter become %C3%A9.
    const Ccase cases[] = {
        {"http://h/file.iso", "x.iso", "", "http://h/file.iso"},
        {"http://h/pub/", "a b.iso", "", "http://h/pub/a%20b.iso"},
        {"http://h/pub/", "Dir", "/sub/\xc3\xa9 #1?.txt",
         "http://h/pub/Dir/sub/%C3%A9%20%231%3F.txt"},
        {"http://h/pub", "Dir", "/f", "http://h/pub/Dir/f"},
        {"https://h:8443/", "100%", "/a+b", "https://h:8443/100%25/a%2Bb"},
    };
    for (const Ccase& k : cases)
        EXPECT_EQ(web_seed_file_url(k.base, k.name, k.path), k.url) << k.base << " " << k.path;
}

TEST(Web_seed_urls, saved_state_keeps_the_web_seeds) {
    std::string info =
        "d6:lengthi5e4:name3:abc12:piece lengthi16384e6:pieces20:" + std::string(20, 'x') + "e";
    // Both forms are saved, so an empty list has to survive the round trip as well as a filled
    // one.
    for (bool with : {true, false}) {
        Ctorrent t;
        std::string m = "d4:info" + info +
                        (with ? "8:url-listl" + b("http://a.test/a") + b("https://b.test/") + "e"
                              : std::string()) +
                        "e";
        ASSERT_EQ(t.parse_metainfo(Cbuffer(m.data(), m.size())), metainfo_error::none);
        Cbuffer record;
        // The record is allocated from state_size before anything is written, so that figure has
        // to be right in advance.
        unsigned char* w = record.write_start(t.state_size());
        Cstream_writer out(w);
        t.save_state(out, false);
        // state_size and save_state must agree to the byte: a smaller size would let the writer
        // run past the buffer, a larger one would leave unwritten bytes at the end.
        ASSERT_EQ(size_t(out.w() - w), record.size());
        Ctorrent back;
        Cstream_reader in(record.data(), record.size());
        ASSERT_EQ(back.load_state(in), 0);
        // Loading has to consume the whole record; bytes left over would mean that reader and
        // writer disagree about the layout.
        EXPECT_EQ(in.remaining(), 0u);
        EXPECT_EQ(back.web_seeds, t.web_seeds);
        EXPECT_EQ(back.web_seeds.size(), with ? 2u : 0u);
    }
}
