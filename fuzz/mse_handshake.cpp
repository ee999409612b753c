// The encrypted peer handshake, either side. A raw input goes to the machine
// as it is (garbage); otherwise the input gives the other side's choices
// (pad lengths and contents, crypto fields, verification constant, initial
// payload, how the bytes are cut), which this target encrypts with the keys
// a real peer would have, so that every stage past the key exchange sees
// fuzzed values. Whatever comes, the machine holds at most its capacity and
// either ends, fails or waits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/sha1.h"
#include "peer/mse_exchange.h"

namespace {

struct Cinput {
    const uint8_t* p;
    size_t n;
    uint32_t take(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++) {
            v = v << 8 | (n ? *p : 0);
            if (n) {
                p++;
                n--;
            }
        }
        return v;
    }
    std::string bytes(size_t count) {
        std::string s;
        for (size_t i = 0; i < count; i++)
            s += static_cast<char>(take(1));
        return s;
    }
};

const std::string info_hash = compute_sha1("fuzz torrent");

std::string sha(std::string_view a, std::string_view b, std::string_view c = {}) {
    Csha1 h;
    h.write(a.data(), a.size());
    h.write(b.data(), b.size());
    h.write(c.data(), c.size());
    return h.digest();
}

std::string be(uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; i--)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

void feed(Cmse_exchange& x, const std::string& bytes, size_t slice) {
    for (size_t at = 0; at < bytes.size() && !x.failed() && !x.done();) {
        size_t room = x.room();
        if (room > Cmse_exchange::capacity)
            abort();
        if (!room)
            return;
        size_t n = std::min({slice, room, bytes.size() - at});
        x.receive(reinterpret_cast<const unsigned char*>(bytes.data()) + at, n);
        at += n;
    }
}

Crc4 stream(const std::string& name, const std::string& secret) {
    std::string key = sha(name, secret, info_hash);
    Crc4 r(key.data(), key.size());
    r.discard(1024);
    return r;
}

std::string encrypt(Crc4& r, std::string s) {
    r.process(reinterpret_cast<unsigned char*>(s.data()), s.size());
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192)
        return 0;
    static Cmse_key remote(std::string(20, '\x5a'));
    Cinput in{data, size};
    uint32_t mode = in.take(1);
    bool incoming = mode & 1;
    size_t slice = 1 + in.take(1) % 200;
    auto find = [](std::string_view req2) {
        return req2 == sha("req2", info_hash) ? info_hash : std::string();
    };
    Cmse_exchange x = incoming ? Cmse_exchange(find, mode & 8, mode & 16)
                               : Cmse_exchange(info_hash, (mode >> 3) & 3, "initial");
    std::string ours = x.take_output();
    if (mode & 2) {
        feed(x, std::string(reinterpret_cast<const char*>(in.p), in.n), slice);
        return 0;
    }
    size_t pad = in.take(2) % 700;
    if (incoming) {
        // We are the connecting side.
        feed(x, remote.public_key() + in.bytes(pad), slice);
        std::string answer = x.take_output();
        std::string secret = remote.secret(answer.substr(0, 96));
        if (x.failed() || secret.empty())
            return 0;
        Crc4 out = stream("keyA", secret);
        std::string req2 = sha("req2", mode & 4 ? std::string("other") : info_hash);
        std::string req3 = sha("req3", secret);
        for (size_t i = 0; i < 20; i++)
            req2[i] = static_cast<char>(req2[i] ^ req3[i]);
        std::string vc = in.take(1) & 1 ? in.bytes(8) : std::string(8, '\0');
        uint32_t provide = in.take(4);
        uint32_t pad_c = in.take(2);
        std::string plain = vc + be(provide, 4) + be(pad_c, 2) + in.bytes(pad_c % 600);
        uint32_t initial = in.take(2);
        plain += be(initial, 2) + in.bytes(initial % 1200);
        plain += std::string(reinterpret_cast<const char*>(in.p), in.n);
        feed(x, sha("req1", secret) + req2 + encrypt(out, plain), slice);
    } else {
        // We are the accepting side.
        std::string secret = remote.secret(ours.substr(0, 96));
        if (secret.empty())
            return 0;
        Crc4 out = stream("keyB", secret);
        std::string vc = in.take(1) & 1 ? in.bytes(8) : std::string(8, '\0');
        uint32_t select = in.take(4);
        uint32_t pad_d = in.take(2);
        std::string plain = vc + be(select, 4) + be(pad_d, 2) + in.bytes(pad_d % 600);
        plain += std::string(reinterpret_cast<const char*>(in.p), in.n);
        feed(x, remote.public_key() + in.bytes(pad) + encrypt(out, plain), slice);
    }
    if (x.done()) {
        if (x.payload().size() > Cmse_exchange::capacity)
            abort();
        x.take_cipher();
    }
    return 0;
}
