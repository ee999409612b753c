#include "peer/mse_exchange.h"

#include <cstring>

#include "foundation/sha1.h"

namespace {

constexpr size_t vc_size = 8;
constexpr size_t hash_size = 20;
constexpr size_t key_size = Cmse_key::key_size;
// The first bytes of each RC4 stream leak the key: both sides drop them.
constexpr size_t keystream_discard = 1024;

void put16(std::string& s, size_t v) {
    s += static_cast<char>((v >> 8) & 0xff);
    s += static_cast<char>(v & 0xff);
}

void put32(std::string& s, uint32_t v) {
    put16(s, v >> 16);
    put16(s, v & 0xffff);
}

uint32_t get16(const unsigned char* p) {
    return uint32_t(p[0]) << 8 | p[1];
}

uint32_t get32(const unsigned char* p) {
    return get16(p) << 16 | get16(p + 2);
}

size_t random_pad() {
    std::string r = mse_random(2);
    return (get16(reinterpret_cast<const unsigned char*>(r.data()))) % (Cmse_exchange::max_pad + 1);
}

} // namespace

Cmse_exchange::Cmse_exchange(std::string_view info_hash, uint32_t provide,
                             std::string initial_payload)
    : outgoing_(true), pad_(random_pad()), info_hash_(info_hash), provide_(provide),
      initial_payload_(std::move(initial_payload)) {}

Cmse_exchange::Cmse_exchange(find_function find, bool prefer_plain, bool require_rc4)
    : outgoing_(false), pad_(random_pad()), find_(std::move(find)), prefer_plain_(prefer_plain),
      require_rc4_(require_rc4) {}

void Cmse_exchange::set_key_for_tests(std::string_view private_key, size_t pad) {
    key_ = std::make_unique<Cmse_key>(private_key);
    pad_ = pad;
}

void Cmse_exchange::start() {
    if (started_)
        return;
    started_ = true;
    if (!key_)
        key_ = std::make_unique<Cmse_key>();
    if (key_->public_key().empty()) {
        fail("no key");
        return;
    }
    // The side that connects speaks first; the other answers once the
    // remote's key is in.
    if (outgoing_)
        out_ += key_->public_key() + mse_random(pad_);
}

void Cmse_exchange::fail(const char* why) {
    stage_ = stage_failed;
    problem_ = why;
    in_.clear();
    used_ = 0;
}

std::string Cmse_exchange::hash(std::string_view a, std::string_view b, std::string_view c) const {
    Csha1 h;
    h.write(a.data(), a.size());
    h.write(b.data(), b.size());
    h.write(c.data(), c.size());
    return h.digest();
}

void Cmse_exchange::receive(const unsigned char* p, size_t n) {
    start();
    if (done() || failed())
        return;
    in_.append(reinterpret_cast<const char*>(p), std::min(n, capacity - in_.size()));
    step();
}

void Cmse_exchange::step() {
    while (!done() && !failed() && step_once()) {
    }
    if (failed() || done())
        return;
    // Drop what was taken, so that room() counts only what is still held.
    in_.erase(0, used_);
    used_ = 0;
}

unsigned char* Cmse_exchange::decrypt(size_t n) {
    auto* p = reinterpret_cast<unsigned char*>(in_.data()) + used_;
    cipher_->in.process(p, n);
    used_ += n;
    return p;
}

void Cmse_exchange::make_ciphers() {
    std::string a = hash("keyA", secret_, info_hash_);
    std::string b = hash("keyB", secret_, info_hash_);
    cipher_ = std::make_unique<Cpeer_cipher>();
    cipher_->out.set_key((outgoing_ ? a : b).data(), hash_size);
    cipher_->in.set_key((outgoing_ ? b : a).data(), hash_size);
    cipher_->out.discard(keystream_discard);
    cipher_->in.discard(keystream_discard);
}

void Cmse_exchange::take_remote_key() {
    secret_ = key_->secret(std::string_view(in_).substr(used_, key_size));
    used_ += key_size;
    if (secret_.empty()) {
        fail("bad remote key");
        return;
    }
    if (outgoing_) {
        make_ciphers();
        // What the remote's first encrypted bytes (VC, eight zeros) look like.
        Crc4 copy = cipher_->in;
        sync_pattern_.assign(vc_size, '\0');
        copy.process(reinterpret_cast<unsigned char*>(sync_pattern_.data()), vc_size);
        std::string head = hash("req1", secret_);
        std::string req2 = hash("req2", info_hash_);
        std::string req3 = hash("req3", secret_);
        for (size_t i = 0; i < hash_size; i++)
            req2[i] = static_cast<char>(req2[i] ^ req3[i]);
        head += req2;
        std::string plain(vc_size, '\0');
        put32(plain, provide_);
        put16(plain, 0); // no pad of our own here: the first one hides the lengths
        put16(plain, initial_payload_.size());
        plain += initial_payload_;
        initial_payload_.clear();
        cipher_->out.process(reinterpret_cast<unsigned char*>(plain.data()), plain.size());
        out_ += head + plain;
    } else {
        sync_pattern_ = hash("req1", secret_);
        out_ += key_->public_key() + mse_random(pad_);
    }
    stage_ = stage_sync;
}

// One stage forward when its bytes are in; false when it waits for more.
bool Cmse_exchange::step_once() {
    size_t held = in_.size() - used_;
    auto* p = reinterpret_cast<const unsigned char*>(in_.data()) + used_;
    switch (stage_) {
    case stage_remote_key:
        if (held < key_size)
            return false;
        take_remote_key();
        return true;
    case stage_sync: {
        // The remote's pad comes first: what is searched for begins at most
        // max_pad bytes into what follows the remote's key.
        std::string_view rest(reinterpret_cast<const char*>(p), held);
        size_t at = rest.find(sync_pattern_);
        if (at == std::string_view::npos || at > max_pad) {
            if (held >= max_pad + sync_pattern_.size())
                fail("no synchronisation");
            return false;
        }
        used_ += at;
        if (outgoing_) {
            decrypt(vc_size);
            stage_ = stage_vc;
        } else {
            used_ += hash_size;
            stage_ = stage_skey;
        }
        return true;
    }
    case stage_skey: {
        if (held < hash_size)
            return false;
        std::string req3 = hash("req3", secret_);
        std::string req2(reinterpret_cast<const char*>(p), hash_size);
        for (size_t i = 0; i < hash_size; i++)
            req2[i] = static_cast<char>(req2[i] ^ req3[i]);
        used_ += hash_size;
        info_hash_ = find_ ? find_(req2) : std::string();
        if (info_hash_.empty()) {
            fail("unknown torrent");
            return true;
        }
        make_ciphers();
        stage_ = stage_vc;
        return true;
    }
    case stage_vc: {
        // Outgoing: crypto_select and the pad's length (VC was the search's).
        // Incoming: VC, crypto_provide and the pad's length.
        size_t need = outgoing_ ? 6 : vc_size + 6;
        if (held < need)
            return false;
        const unsigned char* q = decrypt(need);
        if (!outgoing_) {
            static constexpr unsigned char zeros[vc_size] = {};
            if (std::memcmp(q, zeros, vc_size) != 0) {
                fail("bad verification constant");
                return true;
            }
            q += vc_size;
        }
        uint32_t crypto = get32(q);
        pad_left_ = get16(q + 4);
        if (pad_left_ > max_pad) {
            fail("pad too long");
            return true;
        }
        if (outgoing_) {
            if ((crypto != crypto_plain && crypto != crypto_rc4) || !(crypto & provide_)) {
                fail("crypto not offered");
                return true;
            }
            selected_ = crypto;
        } else {
            provide_ = crypto;
            bool rc4 = crypto & crypto_rc4;
            bool plain = (crypto & crypto_plain) && !require_rc4_;
            selected_ = rc4 && !(prefer_plain_ && plain) ? crypto_rc4 : plain ? crypto_plain : 0;
            if (!selected_) {
                fail("no common crypto");
                return true;
            }
        }
        stage_ = stage_pad;
        return true;
    }
    case stage_pad: {
        // Incoming: the pad, then the initial payload's length.
        size_t need = pad_left_ + (outgoing_ ? 0 : 2);
        if (held < need)
            return false;
        const unsigned char* q = decrypt(need);
        if (outgoing_) {
            finish();
            return true;
        }
        initial_left_ = get16(q + pad_left_);
        if (initial_left_ > max_initial_payload) {
            fail("initial payload too long");
            return true;
        }
        stage_ = stage_initial_payload;
        return true;
    }
    case stage_initial_payload: {
        if (held < initial_left_)
            return false;
        decrypt(initial_left_);
        payload_.assign(reinterpret_cast<const char*>(p), initial_left_);
        std::string answer(vc_size, '\0');
        put32(answer, selected_);
        put16(answer, 0);
        cipher_->out.process(reinterpret_cast<unsigned char*>(answer.data()), answer.size());
        out_ += answer;
        finish();
        return true;
    }
    case stage_done:
    case stage_failed:
        break;
    }
    return false;
}

// What came after the exchange belongs to the BitTorrent stream.
void Cmse_exchange::finish() {
    auto* rest = reinterpret_cast<unsigned char*>(in_.data()) + used_;
    size_t n = in_.size() - used_;
    if (selected_ == crypto_rc4)
        cipher_->in.process(rest, n);
    else
        cipher_.reset();
    payload_.append(reinterpret_cast<const char*>(rest), n);
    in_.clear();
    used_ = 0;
    stage_ = stage_done;
}
