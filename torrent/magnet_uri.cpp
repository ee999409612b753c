/*
 * Turns the text of a magnet link into a Cmagnet_uri and back. Reading cuts the query at "&" and
 * "=" before it decodes any percent escape, so an escaped separator stays inside its value. Once
 * the prefix and the size are right, only the hash can make a link fail: a name, tracker or peer
 * that is malformed or over its limit is skipped. Writing escapes each value so that
 * percent_decode restores the same bytes.
 */
#include "torrent/magnet_uri.h"

#include <algorithm>
#include <arpa/inet.h>

#include "foundation/text.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; "+" is a space where `plus_is_space` (names, as
// web forms write them). False for an escape that is not two hexadecimal
// digits.
bool percent_decode(std::string_view text, bool plus_is_space, std::string& out) {
    // The caller reuses one string for all parameters, so the last value must go first. After a
    // false return it may hold a decoded part.
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '%') {
            // The count includes the "%" itself, so 3 means that two characters follow. Testing it
            // first keeps both reads inside the text: "%4" at the end leaves 2 and is refused.
            if (text.size() - i < 3 || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0)
                return false;
            // For "%2F" this is 2 << 4 | 15 = 47, the slash.
            out += static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c == '+' && plus_is_space ? ' ' : c;
        }
    }
    return true;
}

// Changes ASCII letters only, whatever the locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_no_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as much of b as a is long.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Everything but letters, digits and "-._~" escaped, so that the reader
// gives back the same bytes whichever way it treats "+".
std::string percent_encode(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char would make c >> 4 index before the table. Byte 0xC3 gives
    // "%C3".
    for (unsigned char c : bytes) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// RFC 4648 base32 without padding: 32 characters, 160 bits.
bool base32_decode(std::string_view text, std::string& out) {
    out.clear();
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a';
        else if (c >= '2' && c <= '7')
            v = c - '2' + 26;
        else
            return false;
        // The low `count` bits are the ones not yet written out. After two characters count is 10:
        // the byte is bits >> 2, and 2 bits wait for the next character. Older bits run off the
        // top of the unsigned value without effect.
        bits = bits << 5 | static_cast<uint32_t>(v);
        count += 5;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xff);
        }
    }
    return true;
}

// The length alone picks the encoding, and both give 20 bytes: 40 / 2 or 32 * 5 / 8. That lets the
// caller compare hashes written in different ways.
magnet_error read_btih(std::string_view h, std::string& hash) {
    if (h.size() == 40) {
        if (h.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return magnet_error::bad_btih_hex;
        hash = hex_decode(h);
        return magnet_error::none;
    }
    if (h.size() == 32)
        return base32_decode(h, hash) ? magnet_error::none : magnet_error::bad_btih_base32;
    return magnet_error::bad_btih_length;
}

// "1.2.3.4:5" or "[2001:db8::1]:5", with a port from 1 to 65535.
bool read_peer(std::string_view text, Cnet_address& peer) {
    auto a = Cnet_address::parse(text);
    if (!a || a->port() == 0 || a->is_any())
        return false;
    peer = *a;
    return true;
}

// "xt", or "xt.1", "xt.2" ... as links with several hashes number them.
bool is_xt_key(std::string_view key) {
    if (key == "xt")
        return true;
    // The size test refuses a bare "xt.", whose empty rest would otherwise pass as all digits.
    return key.size() > 3 && key.substr(0, 3) == "xt." &&
           key.substr(3).find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

bool is_magnet_uri(std::string_view text) {
    return text.size() >= 7 && equal_no_case(text.substr(0, 7), "magnet:");
}

const char* magnet_error_text(magnet_error e) {
    switch (e) {
    case magnet_error::none:
        return "valid";
    case magnet_error::not_magnet:
        return "not a magnet link: it does not start with magnet:?";
    case magnet_error::no_btih:
        return "the magnet link has no xt=urn:btih: parameter naming the torrent";
    case magnet_error::bad_btih_length:
        return "the btih info hash is neither 40 hexadecimal digits nor 32 base32 characters";
    case magnet_error::bad_btih_hex:
        return "the 40-character btih info hash is not all hexadecimal digits";
    case magnet_error::bad_btih_base32:
        return "the 32-character btih info hash is not all base32 characters (A-Z, 2-7)";
    case magnet_error::two_btih:
        return "the magnet link names two different btih info hashes";
    case magnet_error::too_long:
        return "the magnet link is too long";
    }
    return "unknown reason";
}

magnet_error parse_magnet_uri(std::string_view text, Cmagnet_uri& out) {
    // Reset here and again on the later failures, so that a refused link leaves nothing half read
    // in `out`.
    out = Cmagnet_uri();
    if (text.size() < 8 || !is_magnet_uri(text) || text[7] != '?')
        return magnet_error::not_magnet;
    if (text.size() > max_magnet_size)
        return magnet_error::too_long;
    // A fragment is not part of the query.
    std::string_view query = text.substr(8);
    // Cut before decoding, so "%23" within a value does not end the query. Without a "#", find
    // gives npos and the whole query stays.
    query = query.substr(0, query.find('#'));
    // The answer if no usable hash turns up. With several bad ones, the last is told.
    magnet_error hash_error = magnet_error::no_btih;
    std::string value;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        // Moved on before any `continue` below, or a skipped item would be read again forever.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            continue;
        // Only the first "=" splits, so a tracker URL with "=" in its own query stays whole.
        std::string_view key = item.substr(0, eq);
        std::string_view raw = item.substr(eq + 1);
        if (is_xt_key(key)) {
            if (!percent_decode(raw, false, value) || value.size() < 9 ||
                !equal_no_case(std::string_view(value).substr(0, 9), "urn:btih:"))
                continue; // another kind of hash, or none
            std::string hash;
            magnet_error e = read_btih(std::string_view(value).substr(9), hash);
            if (e != magnet_error::none) {
                // A bad btih is told unless a good one stands beside it.
                if (out.info_hash.empty())
                    hash_error = e;
                continue;
            }
            // The same hash given twice is accepted, even once in hexadecimal and once in base32,
            // since the decoded bytes are compared.
            if (!out.info_hash.empty() && out.info_hash != hash) {
                out = Cmagnet_uri();
                return magnet_error::two_btih;
            }
            out.info_hash = hash;
        } else if (key == "dn") {
            // The limit counts decoded bytes. A later dn that fits replaces an earlier one.
            if (percent_decode(raw, true, value) && value.size() <= max_magnet_name)
                out.name = value;
        } else if (key == "tr") {
            // Repeats are dropped without using up the limit, and the trackers keep the link's
            // order.
            if (percent_decode(raw, false, value) && !value.empty() &&
                out.trackers.size() < max_magnet_trackers &&
                std::find(out.trackers.begin(), out.trackers.end(), value) == out.trackers.end())
                out.trackers.push_back(value);
        } else if (key == "x.pe") {
            Cnet_address peer;
            if (percent_decode(raw, false, value) && out.peers.size() < max_magnet_peers &&
                read_peer(value, peer))
                out.peers.push_back(peer);
        }
    }
    if (out.info_hash.empty()) {
        out = Cmagnet_uri();
        return hash_error;
    }
    return magnet_error::none;
}

std::string write_magnet_uri(const Cmagnet_uri& m) {
    // info_hash must hold the 20 raw bytes: read_btih takes hexadecimal only as 40 digits.
    std::string text = "magnet:?xt=urn:btih:" + hex_encode(m.info_hash);
    if (!m.name.empty())
        text += "&dn=" + percent_encode(m.name);
    for (const std::string& url : m.trackers)
        text += "&tr=" + percent_encode(url);
    for (const Cnet_address& peer : m.peers)
        text += "&x.pe=" + percent_encode(peer.text());
    return text;
}
