/*
 * Decides who may use the remote control: it makes and checks password records, parses Basic
 * credentials, filters Host headers and creates session ids. `make_password_record` and
 * `password_matches` share `derive`, the latter with the salt and iterations that `read_record`
 * takes from the record. Functions that return a string give an empty one when OpenSSL fails, so
 * their callers must test for that.
 */
#include "rpc/rpc_auth.h"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "foundation/text.h"
#include "rpc/base64.h"

namespace {

// Written into each record, so a new value affects new records only. A new `hash_size`, by
// contrast, would make `read_record` refuse the existing ones.
constexpr int default_iterations = 100000;
constexpr size_t salt_size = 16;
constexpr size_t hash_size = 32;

std::string derive(std::string_view password, std::string_view salt, int iterations) {
    std::string out(hash_size, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(hash_size),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}

bool is_hex(std::string_view s) {
    return !s.empty() && s.size() % 2 == 0 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
    });
}

// Splits the record into its iterations, salt and hash.
bool read_record(std::string_view record, int& iterations, std::string& salt, std::string& hash) {
    constexpr std::string_view prefix = "pbkdf2-sha256:";
    if (record.substr(0, prefix.size()) != prefix)
        return false;
    record.remove_prefix(prefix.size());
    size_t a = record.find(':');
    // Without a first colon `b` becomes npos as well, so the one test below covers both
    // separators.
    size_t b = a == std::string_view::npos ? a : record.find(':', a + 1);
    if (b == std::string_view::npos)
        return false;
    std::string_view count = record.substr(0, a);
    // At most eight digits, so the largest count, 99999999, fits an int and `stoi` cannot throw.
    if (count.empty() || count.size() > 8 ||
        !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    iterations = std::stoi(std::string(count));
    std::string_view salt_hex = record.substr(a + 1, b - a - 1);
    std::string_view hash_hex = record.substr(b + 1);
    // The hash must be 64 hex digits for its 32 bytes; the salt may have any non-zero even number
    // of digits.
    if (iterations < 1 || !is_hex(salt_hex) || !is_hex(hash_hex) ||
        hash_hex.size() != 2 * hash_size)
        return false;
    salt = hex_decode(salt_hex);
    hash = hex_decode(hash_hex);
    return true;
}

bool is_ip_literal(const std::string& host) {
    in_addr a4{};
    in6_addr a6{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

bool is_loopback_literal(const std::string& host) {
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: `tolower` is undefined for negative values, which a plain char above 127
    // may have.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::string make_password_record(std::string_view password) {
    unsigned char salt[salt_size];
    if (RAND_bytes(salt, sizeof salt) != 1)
        return {};
    std::string s(reinterpret_cast<const char*>(salt), sizeof salt);
    std::string hash = derive(password, s, default_iterations);
    if (hash.empty())
        return {};
    return "pbkdf2-sha256:" + std::to_string(default_iterations) + ":" + hex_encode(s) + ":" +
           hex_encode(hash);
}

bool valid_password_record(std::string_view record) {
    int iterations = 0;
    std::string salt;
    std::string hash;
    return read_record(record, iterations, salt, hash);
}

bool password_matches(std::string_view record, std::string_view password) {
    int iterations = 0;
    std::string salt;
    std::string hash;
    if (!read_record(record, iterations, salt, hash))
        return false;
    std::string derived = derive(password, salt, iterations);
    // A failed derivation is refused before the comparison.
    return !derived.empty() && same_secret(derived, hash);
}

bool same_secret(std::string_view a, std::string_view b) {
    // The sizes are compared first because CRYPTO_memcmp reads `a.size()` bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool read_basic_auth(std::string_view header, std::string& user, std::string& password) {
    size_t space = header.find(' ');
    // The scheme name matches in any case, so "BASIC" works too. Extra spaces after the first are
    // skipped by `base64_decode`.
    if (space == std::string_view::npos || lower(header.substr(0, space)) != "basic")
        return false;
    std::string decoded;
    if (!base64_decode(header.substr(space + 1), decoded))
        return false;
    // Only the first colon separates: "user:a:b" gives the password "a:b". Both outputs stay
    // untouched on failure.
    size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return false;
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

bool host_allowed(std::string_view host_header, std::string_view bound_address,
                  const std::vector<std::string>& names) {
    std::string host;
    // An IPv6 literal has colons of its own, so its brackets mark the end: "[::1]:80" gives "::1".
    // What follows the bracket is not examined.
    if (!host_header.empty() && host_header[0] == '[') {
        size_t close = host_header.find(']');
        if (close == std::string_view::npos)
            return false;
        host = std::string(host_header.substr(1, close - 1));
    } else {
        // Cuts the port off at the last colon: "localhost:80" gives "localhost".
        host = std::string(host_header.substr(0, host_header.rfind(':')));
        // "::1" without brackets is no valid Host; a colon-free name keeps whole.
        if (host_header.find(':') == std::string_view::npos)
            host = std::string(host_header);
    }
    host = lower(host);
    // A fully qualified name may end in a dot; one is dropped, so "localhost." equals "localhost".
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    if (host.empty())
        return false;
    // ".localhost" has 10 characters, so something must stand before it: "app.localhost" passes,
    // while "notlocalhost" fails for want of the dot.
    if (host == "localhost" ||
        (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0))
        return true;
    if (is_loopback_literal(host))
        return true;
    // `host` is already lower case and not empty here, so an empty bound address cannot match.
    std::string bound = lower(bound_address);
    if (host == bound)
        return true;
    // Bound to every address, the server cannot tell which literal is its own, so it takes them
    // all; names still have to be listed.
    if ((bound == "0.0.0.0" || bound == "::") && is_ip_literal(host))
        return true;
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return lower(n) == host; });
}

std::string make_session_id() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[48];
    // Without random bytes there is no id; the caller gets an empty string instead of a guessable
    // one.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    std::string id;
    // Each byte picks one of the 62 letters, so the 48 bytes give 48 characters; the remainder
    // stays clear of the array's closing zero.
    for (unsigned char b : bytes)
        id += letters[b % 62];
    return id;
}
