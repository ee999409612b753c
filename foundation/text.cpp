/*
 * Converts bytes, numbers, IPv4 addresses and peer ids to text, and hex and URI text back to
 * bytes. Both encoders take their digits from one lower-case table, and both decoders join digit
 * pairs through pair_value. Peer ids are matched against known layouts, with plain hex as the last
 * resort. Nothing here keeps state between calls.
 */
#include "foundation/text.h"

#include <cinttypes>
#include <cstdio>

#include <arpa/inet.h>

namespace {

const char hex_chars[] = "0123456789abcdef";

// Value of one digit: 0-9, then letters a-z and A-Z as 10 to 35; -1 for any
// other character. Pairs are combined without checks, so -1 sets bits.
int digit_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return -1;
}

// Cut to 8 bits: '4' and 'a' give 4 * 16 + 10 = 0x4a, while '?' and '0' give -16, which becomes
// 0xf0.
char pair_value(unsigned char high, unsigned char low) {
    return static_cast<char>((digit_value(high) * 16 + digit_value(low)) & 0xff);
}

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Characters from `p` up to the first that is not a letter or digit, or
// position 7, whichever comes first.
std::string version(std::string_view id, size_t p) {
    // The caller has found a dash at position 7, so the version ends there at the latest:
    // "-AZ2504-" read from 3 gives "2504".
    size_t e = p;
    while (e < 7 && e < id.size() && is_alnum(id[e]))
        e++;
    return std::string(id.substr(p, e - p));
}

std::string tail(std::string_view id, size_t p) {
    return hex_encode(id.substr(p));
}

std::string client(const char* name, std::string_view id, size_t version_at) {
    return name + version(id, version_at) + " - " + tail(id, 8);
}

} // namespace

std::string hex_encode(std::string_view bytes) {
    std::string d;
    d.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        d += hex_chars[c >> 4];
        d += hex_chars[c & 0xf];
    }
    return d;
}

std::string hex_digits(int64_t value, int width) {
    if (width <= 0)
        return {};
    std::string d(width, '0');
    auto v = static_cast<uint64_t>(value);
    // Fills from the right and drops digits that do not fit: 0x12345 at width 4 gives "2345". A
    // 64-bit value has 16 digits, and shifting by 64 or more would be undefined, so wider results
    // keep their leading zeros.
    for (int i = 0; i < width && i < 16; i++)
        d[width - 1 - i] = hex_chars[(v >> (4 * i)) & 0xf];
    return d;
}

std::string hex_decode(std::string_view text) {
    std::string d;
    d.reserve(text.size() / 2);
    // An odd last character is dropped: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        d += pair_value(text[i], text[i + 1]);
    return d;
}

std::string uri_encode(std::string_view bytes) {
    std::string d;
    // Room for the worst case, where each byte becomes a percent sign and two digits.
    d.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if (is_alnum(c) || c == ',' || c == '-' || c == '.' || c == '@' || c == '_')
            d += static_cast<char>(c);
        else if (c == ' ')
            d += '+';
        else {
            d += '%';
            d += hex_chars[c >> 4];
            d += hex_chars[c & 0xf];
        }
    }
    return d;
}

std::string uri_decode(std::string_view text) {
    std::string d;
    d.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '%') {
            // An escape cut off by the end empties the whole result, not just its tail: "a%4"
            // gives an empty string.
            if (text.size() - i < 3)
                return {};
            d += pair_value(text[i + 1], text[i + 2]);
            i += 2;
        } else if (c == '+')
            d += ' ';
        else
            d += c;
    }
    return d;
}

std::string number_text(int64_t value) {
    // The longest int64 text has 20 characters with its sign, plus the terminating zero.
    char d[24];
    std::snprintf(d, sizeof(d), "%" PRId64, value);
    return d;
}

std::string size_text(int64_t value) {
    static const char* const units[] = {"", " k", " m", " g", " t", " p"};
    int count = 0;
    // Arithmetic shift: negative values move toward minus infinity. Even the
    // extremes of int64 fit in the range after five shifts.
    while (count < 5 && (value < -9999 || value > 9999)) {
        // Each step drops the remainder: 20000000 becomes 19531, then 19, and is shown as "19 m".
        value >>= 10;
        count++;
    }
    return number_text(value) + units[count];
}

bool is_private_ipa(uint32_t ipa) {
    uint32_t a = ntohl(ipa);
    // Shifting by 20 keeps the top 12 bits, so 172.16 through 172.31 match and 172.32 does not.
    return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == (0xac100000u >> 20) ||
           (a >> 16) == (0xc0a80000u >> 16);
}

std::string peer_id_name(std::string_view id) {
    // The fixed positions read below rely on this length.
    if (id.size() != 20)
        return hex_encode(id);
    if (id[7] == '-') {
        if (id[0] == '-' && id[1] == 'A' && id[2] == 'Z')
            return client("Azureus ", id, 3);
        if (id[0] == '-' && id[1] == 'T' && id[2] == 'S')
            return client("TorrentStorm ", id, 3);
        if (id[0] == 'A')
            return client("ABC ", id, 1);
        if (id[0] == 'M')
            return client("Mainline ", id, 1);
        if (id[0] == 'S')
            return client("Shadow ", id, 1);
        if (id[0] == 'T')
            return client("BitTornado ", id, 1);
        if (id[0] == 'Z' && id[1] == 'E' && id[2] == 'V')
            return client("ZEV Client ", id, 3);
    }
    if (id[0] == 0) {
        // Leading zero bytes are left out of the text. An id of zeros alone finds no first byte
        // and ends as plain hex.
        size_t first = id.find_first_not_of('\0');
        if (first != std::string_view::npos)
            return "0 - " + hex_encode(id.substr(first));
    }
    // The fourth byte holds the number itself, not a digit character: a byte of 8 gives "Shadow
    // 578".
    if (id[0] == 'S' && id[1] == 5 && id[2] == 7 && id[3] >= 0 && id[3] <= 9)
        return "Shadow 57" + number_text(id[3]) + " - " + tail(id, 4);
    return hex_encode(id);
}

std::string ipa_text(uint32_t ipa) {
    uint32_t a = ntohl(ipa);
    char d[16];
    std::snprintf(d, sizeof(d), "%u.%u.%u.%u", a >> 24, a >> 16 & 0xff, a >> 8 & 0xff, a & 0xff);
    return d;
}
