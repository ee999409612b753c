#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "peer/mse_dh.h"
#include "peer/rc4.h"

// The two RC4 streams of an encrypted link, one each way.
struct Cpeer_cipher {
    Crc4 in;
    Crc4 out;
};

// The encrypted peer handshake (Message Stream Encryption) as a machine
// without a socket: received bytes go in, bytes to send come out. The side
// that connects names the torrent's info hash and carries its BitTorrent
// handshake as the initial payload; the side that accepts finds the torrent
// through `find` and chooses RC4 or plain text for what follows. Every
// length read is bounded and so is the synchronisation search, so that
// garbage fails the exchange after at most a few hundred bytes.
class Cmse_exchange {
public:
    static constexpr uint32_t crypto_plain = 1;
    static constexpr uint32_t crypto_rc4 = 2;
    static constexpr size_t max_pad = 512;
    static constexpr size_t max_initial_payload = 1024;
    // Received bytes held at most, before the exchange ends.
    static constexpr size_t capacity = 2048;

    // Outgoing: offers `provide` (crypto_plain and/or crypto_rc4).
    Cmse_exchange(std::string_view info_hash, uint32_t provide, std::string initial_payload);
    // Incoming: `find` gives the info hash whose SHA-1 of "req2" and the hash
    // is `req2`, or empty; `prefer_plain` / `require_rc4` steer the choice.
    using find_function = std::function<std::string(std::string_view req2)>;
    Cmse_exchange(find_function find, bool prefer_plain, bool require_rc4);
    // A given key and pad length instead of random ones, for tests.
    void set_key_for_tests(std::string_view private_key, size_t pad);

    // How many more bytes receive() takes now.
    size_t room() const { return done() || failed() ? 0 : capacity - in_.size(); }
    void receive(const unsigned char* p, size_t n);
    // What to send, taken once.
    std::string take_output() {
        start();
        return std::move(out_);
    }
    bool done() const { return stage_ == stage_done; }
    bool failed() const { return stage_ == stage_failed; }
    // Why it failed.
    const char* problem() const { return problem_; }

    // --- Once done ---
    // The link's streams; null when plain text was chosen.
    std::unique_ptr<Cpeer_cipher> take_cipher() { return std::move(cipher_); }
    bool encrypted() const { return selected_ == crypto_rc4; }
    // The remote's first bytes of the BitTorrent stream, already decrypted:
    // the incoming side's initial payload and whatever followed.
    std::string& payload() { return payload_; }
    // The torrent (incoming side: the one `find` named).
    const std::string& info_hash() const { return info_hash_; }

private:
    enum stage {
        stage_remote_key,
        stage_sync,
        stage_skey,
        stage_vc,
        stage_pad,
        stage_initial_payload,
        stage_done,
        stage_failed
    };

    void start();
    void step();
    bool step_once();
    void fail(const char* why);
    void take_remote_key();
    void make_ciphers();
    std::string hash(std::string_view a, std::string_view b, std::string_view c = {}) const;
    // Decrypts the next `n` buffered bytes in place.
    unsigned char* decrypt(size_t n);
    void finish();

    bool outgoing_;
    bool started_ = false;
    stage stage_ = stage_remote_key;
    std::unique_ptr<Cmse_key> key_;
    size_t pad_;
    std::string in_;
    size_t used_ = 0; // bytes of in_ already taken
    std::string out_;
    std::string secret_;
    std::string info_hash_;
    uint32_t provide_ = 0;
    uint32_t selected_ = 0;
    size_t pad_left_ = 0;
    size_t initial_left_ = 0;
    std::string initial_payload_;
    std::string sync_pattern_;
    std::unique_ptr<Cpeer_cipher> cipher_;
    std::string payload_;
    find_function find_;
    bool prefer_plain_ = false;
    bool require_rc4_ = false;
    const char* problem_ = "";
};
