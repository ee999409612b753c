/*
 * Checks how bencoded bytes become a value tree and how the tree is written back. Parsing returns
 * 0 or 1 and is lenient about numbers and key order, while encoding gives one canonical form, so
 * many tests parse or build a value and compare its encoding. The rest covers lookups that yield
 * empty defaults instead of failing, changes whose argument lies inside the value being changed,
 * and input wrapped in gzip. Nesting depth and gzip layers are both bounded.
 */
#include "foundation/bencode.h"

#include <gtest/gtest.h>

#include "foundation/gzip.h"

namespace {

using namespace std::string_literals;

// Encodes in both ways, into a buffer of its own and into memory of encoded_size() bytes, and
// checks that size and bytes agree. Tests that call this therefore cover both forms.
std::string encoded(const Cbencode_value& v) {
    Cbuffer out = v.encode();
    EXPECT_EQ(out.size(), v.encoded_size());
    std::string direct(v.encoded_size(), '\0');
    EXPECT_EQ(v.encode(direct.data()), direct.size());
    EXPECT_EQ(direct, out.string());
    return out.string();
}

// Repeats open and then close depth times: "l", "e" and 2 give "llee". Nothing is put in the
// middle.
std::string nested(const std::string& open, const std::string& close, int depth) {
    std::string s;
    for (int i = 0; i < depth; i++)
        s += open;
    for (int i = 0; i < depth; i++)
        s += close;
    return s;
}

} // namespace

// canonical shows what the parser made of lenient input. Numbers lose leading zeros, a plus sign
// and trailing junk, and saturate at the 64-bit limits. Dictionary keys come out sorted, and of
// two equal keys the later value wins: a=1 then a=2 gives a=2. String lengths get no such
// leniency, since a length beyond the input must fail. 4294967299 is 2^32 + 3 and would pass as 3
// if it were cut to 32 bits.
TEST(Cbencode_value, parse_cases) {
    struct Ccase {
        std::string input;
        int result;
        std::string canonical; // encoding of the parsed value when it parses
    } cases[] = {
        {"i42e", 0, "i42e"},
        {"i42exyz", 0, "i42e"}, // trailing bytes ignored
        {"i-5e", 0, "i-5e"},
        {"ie", 0, "i0e"},
        {"i-0e", 0, "i0e"},
        {"i00e", 0, "i0e"},
        {"i12xe", 0, "i12e"},
        {"i 7e", 0, "i7e"},
        {"i+5e", 0, "i5e"},
        {"i9223372036854775807e", 0, "i9223372036854775807e"},
        {"i-9223372036854775808e", 0, "i-9223372036854775808e"},
        {"i99999999999999999999e", 0, "i9223372036854775807e"}, // saturates
        {"i-99999999999999999999e", 0, "i-9223372036854775808e"},
        {"i12", 1, ""},
        {"i", 1, ""},
        {"0:", 0, "0:"},
        {"4:spam", 0, "4:spam"},
        {"3:a\0b"s, 0, "3:a\0b"s},
        {"3x:abc", 0, "3:abc"}, // bytes before the colon after the digits skipped
        {"03:abc", 0, "3:abc"},
        {"4:spa", 1, ""},
        {"4spam", 1, ""},
        {"2147483647:x", 1, ""},   // longer than the input
        {"2147483648:x", 1, ""},   // beyond 32 bits
        {"4294967299:abc", 1, ""}, // would wrap to 3 in 32 bits
        {"99999999999999999999999:abc", 1, ""},
        {"le", 0, "le"},
        {"l", 1, ""},
        {"li1e", 1, ""},
        {"li1ei2ee", 0, "li1ei2ee"},
        {"lli1eee", 0, "lli1eee"},
        {"d", 1, ""},
        {"de", 0, "de"},
        {"d1:a", 1, ""},
        {"d1:ae", 1, ""}, // a key without a value
        {"di1ei2ee", 1, ""},
        {"dlei1ee", 1, ""},
        {"d1:bi1e1:ai2ee", 0, "d1:ai2e1:bi1ee"},
        {"d1:ai1e1:ai2ee", 0, "d1:ai2ee"},
        {"d1:ai1e1:bi2e1:ai3ee", 0, "d1:ai3e1:bi2ee"},
        {"d4:infod4:name1:xee", 0, "d4:infod4:name1:xee"},
        {"", 1, ""},
        {"x", 1, ""},
        {"e", 1, ""},
        {"-1:", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Cbencode_value v;
        EXPECT_EQ(v.parse(c.input), c.result);
        // A failed parse is judged by its result alone; the value left behind is not examined
        // here.
        if (!c.result) {
            EXPECT_EQ(encoded(v), c.canonical);
        }
    }
}

// max_depth levels are accepted and one more is refused. The depth of a million shows that the
// parser gives up at the bound instead of recursing until the stack runs out.
TEST(Cbencode_value, nesting_depth_is_bounded) {
    struct Ccase {
        std::string open, close;
        int depth;
        int result;
    } cases[] = {
        {"l", "e", Cbencode_value::max_depth, 0},
        {"l", "e", Cbencode_value::max_depth + 1, 1},
        {"d1:a", "e", Cbencode_value::max_depth - 1, 1}, // innermost dict lacks a value
        {"l", "e", 1000000, 1},
        {"d1:a", "e", 1000000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open + " x " + std::to_string(c.depth));
        Cbencode_value v;
        EXPECT_EQ(v.parse(nested(c.open, c.close, c.depth)), c.result);
    }

    // Dictionaries nested to the bound, with a value at the bottom.
    std::string deep;
    for (int i = 0; i < Cbencode_value::max_depth; i++)
        deep += "d1:a";
    deep += "i1e" + std::string(Cbencode_value::max_depth, 'e');
    Cbencode_value v;
    ASSERT_EQ(v.parse(deep), 0);
    EXPECT_EQ(encoded(v), deep);
    // One list around a value that already uses the full depth makes it one level too deep, so
    // mixed containers share a single count.
    EXPECT_EQ(v.parse("l" + deep + "e"), 1);
}

TEST(Cbencode_value, encode_cases) {
    Cbencode_value keys;
    // The keys are set out of order on purpose of the sorting check. As unsigned bytes e9 is 233
    // and comes after z, which is 122; compared as signed it would be negative and come before the
    // letters.
    keys.set("b", 1).set("ab", 2).set("a", 3).set("z", 4).set("\xe9t\xe9", 5).set("", 6);
    Cbencode_value list;
    list.append("x").append(Cbencode_value(Cbencode_value::vt_list)).append(-1);

    // The values cover several integer types. 4000000000 does not fit a signed 32-bit integer, so
    // a narrowing on the way to 64 bits would show.
    struct Ccase {
        Cbencode_value value;
        std::string encoding;
    } cases[] = {
        {-5, "i-5e"},
        {0, "i0e"},
        {INT64_MIN, "i-9223372036854775808e"},
        {INT64_MAX, "i9223372036854775807e"},
        {size_t(7), "i7e"},
        {uint32_t(4000000000u), "i4000000000e"},
        {int16_t(-3), "i-3e"},
        {"", "0:"},
        {std::string(12, 'q'), "12:" + std::string(12, 'q')},
        {"a\0b"s, "3:a\0b"s},
        {Cbencode_value(Cbencode_value::vt_list), "le"},
        {Cbencode_value(Cbencode_value::vt_dictionary), "de"},
        {Cbencode_value(Cbencode_value::vt_string), "0:"},
        {Cbencode_value(Cbencode_value::vt_int), "i0e"},
        {Cbencode_value(), "i0e"},
        // Bytes compare as unsigned, a prefix sorts first.
        {keys, "d0:i6e1:ai3e2:abi2e1:bi1e1:zi4e3:\xe9t\xe9i5ee"},
        {list, "l1:xlei-1ee"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        EXPECT_EQ(encoded(c.value), c.encoding);
        // The encoding is parsed again and compared as a value, which tests operator== along with
        // the round trip.
        Cbencode_value back;
        ASSERT_EQ(back.parse(c.encoding), 0);
        EXPECT_EQ(back, c.value);
    }
}

// A lookup that finds nothing, or is made on the wrong kind, gives an empty value that can be
// searched further. Callers can therefore chain find() without checking each step.
TEST(Cbencode_value, accessors_never_fail) {
    Cbencode_value d;
    ASSERT_EQ(d.parse("d4:infod4:name3:abc6:lengthi7ee4:listli1eee"), 0);
    EXPECT_EQ(d.find("info").find("name").string(), "abc");
    EXPECT_EQ(d.find("info").find("length").integer(), 7);
    EXPECT_EQ(d.find("list").list().size(), 1u);
    EXPECT_TRUE(d.has("info"));
    EXPECT_FALSE(d.has("nope"));
    EXPECT_EQ(d.find("nope").find("deeper").string(), "");

    // An integer, a string and a list stand in turn where a dictionary is expected. The missing
    // entry then reads as integer 0 and as an empty string.
    Cbencode_value others[] = {Cbencode_value(5), Cbencode_value("s"), d.find("list")};
    for (const auto& v : others) {
        SCOPED_TRACE(encoded(v));
        const Cbencode_value& missing = v.find("info");
        EXPECT_EQ(missing.type(), Cbencode_value::vt_int);
        EXPECT_EQ(missing.integer(), 0);
        EXPECT_EQ(missing.string(), "");
        EXPECT_FALSE(v.has("info"));
        EXPECT_TRUE(v.dictionary().empty());
    }
    EXPECT_EQ(d.integer(), 0);
    EXPECT_EQ(d.string(), "");
    EXPECT_TRUE(d.list().empty());
    EXPECT_EQ(Cbencode_value("s").integer(), 0);
    EXPECT_TRUE(Cbencode_value(3).list().empty());
}

TEST(Cbencode_value, set_and_append_change_kind_and_copy) {
    // set() on an integer turns it into a dictionary, and the 42 is lost.
    Cbencode_value v(42);
    v.set("a", 1);
    EXPECT_EQ(encoded(v), "d1:ai1ee");
    v.set("a", "x"); // replaces
    EXPECT_EQ(encoded(v), "d1:a1:xe");
    v.append(1); // a dictionary becomes a list; old content dropped
    EXPECT_EQ(encoded(v), "li1ee");

    Cbencode_value inner;
    inner.set("k", 1);
    Cbencode_value outer;
    outer.set("inner", inner);
    inner.set("k", 2); // the stored copy is unaffected
    EXPECT_EQ(outer.find("inner").find("k").integer(), 1);

    // Values that live inside the one being changed.
    outer.set("again", outer.find("inner"));
    EXPECT_EQ(encoded(outer), "d5:againd1:ki1ee5:innerd1:ki1eee");
    Cbencode_value l;
    // The second append sees l when it already holds "a", and stores a copy of that state: a list
    // with "a" and the list of "a".
    l.append("a").append(l);
    EXPECT_EQ(encoded(l), "l1:al1:aee");
    Cbencode_value s("x");
    // The string has to become a list, which drops its old content, yet that same content is the
    // element to add. It must be copied before the change.
    s.append(s);
    EXPECT_EQ(encoded(s), "l1:xe");
}

TEST(Cbencode_value, copies_are_deep) {
    Cbencode_value a;
    a.set("list", Cbencode_value(Cbencode_value::vt_list).append("x"));
    Cbencode_value b = a;
    b.set("list", 1);
    EXPECT_EQ(encoded(a), "d4:listl1:xee");
    Cbencode_value c;
    c = a;
    const Cbencode_value& same = c;
    c = same; // self assignment changes nothing
    EXPECT_EQ(c, a);
    Cbencode_value moved = std::move(c);
    EXPECT_EQ(moved, a);
    // A value that was moved from is left as an integer, the kind a default value has.
    EXPECT_EQ(c.type(), Cbencode_value::vt_int);

    // Assigning a part of a value to the value itself.
    Cbencode_value whole;
    ASSERT_EQ(whole.parse("d1:ad1:bi9eee"), 0);
    // The right side is owned by the left side. Releasing the old content first would destroy the
    // source before it was taken over.
    whole = whole.find("a");
    EXPECT_EQ(encoded(whole), "d1:bi9ee");
    // find() returns a const reference, so the cast is needed to reach move assignment with a
    // child as the source.
    whole = std::move(const_cast<Cbencode_value&>(whole.find("b")));
    EXPECT_EQ(encoded(whole), "i9e");
}

TEST(Cbencode_value, parse_of_own_bytes) {
    Cbencode_value v("d1:ai5ee");
    // The input is the string held by v itself, so parsing must not overwrite it while it is still
    // being read.
    EXPECT_EQ(v.parse(v.string()), 0);
    EXPECT_EQ(encoded(v), "d1:ai5ee");
}

// A constructor has no result to return, so a failed parse shows as integer 0, which looks the
// same as a parsed i0e.
TEST(Cbencode_value, construction_from_buffer) {
    Cbencode_value good(Cbuffer(std::string_view("l1:ae")));
    EXPECT_EQ(encoded(good), "l1:ae");
    Cbencode_value bad(Cbuffer(std::string_view("l1:a")));
    EXPECT_EQ(bad.type(), Cbencode_value::vt_int);
    EXPECT_EQ(bad.integer(), 0);
    // Braces are needed: with round brackets the line would declare a function.
    Cbencode_value empty{Cbuffer()};
    EXPECT_EQ(empty.type(), Cbencode_value::vt_int);
}

TEST(Cbencode_value, gzip_input) {
    const std::string plain = "d4:infod4:name3:abce4:spami3ee";
    Cbuffer once = gzip(Cbuffer(std::string_view(plain)));

    Cbencode_value v;
    ASSERT_EQ(v.parse(once.view()), 0);
    EXPECT_EQ(encoded(v), plain);

    // Starts with one layer and adds max_gzip_layers - 1 more, which reaches the bound exactly.
    Cbuffer layers = once;
    for (int i = 1; i < Cbencode_value::max_gzip_layers; i++)
        layers = gzip(layers);
    EXPECT_EQ(v.parse(layers.view()), 0);
    EXPECT_EQ(encoded(v), plain);
    EXPECT_EQ(v.parse(gzip(layers).view()), 1); // one layer too many

    // The magic without valid gzip data: nothing inflates, so nothing parses.
    EXPECT_EQ(v.parse("\x1f\x8b\x08garbage!"), 1);
    // Nine bytes are too short to be gzip and are read as they stand.
    EXPECT_EQ(v.parse("\x1f\x8b\x08"
                      "abcdef"),
              1);
    // gzip of bytes that are not bencode.
    EXPECT_EQ(v.parse(gzip(Cbuffer(std::string_view("nonsense"))).view()), 1);
}
