/*
 * Keeps tracker accounts in memory and turns them into bytes and back, in a plain form and in a
 * file form with protected passwords. Both forms share one reader and one writer, which differ
 * only in the function applied to each password. load and save add the file and key handling
 * around the file form.
 */
#include "tracker/accounts.h"

#include <sys/stat.h>

#include "foundation/regular_file.h"
#include "foundation/stream.h"
#include "tracker/accounts_protection.h"

namespace {

// Reads the accounts of `buffer`; `open` turns the stored pass into the plain one.
template <class F> std::vector<Ctracker_account> read_accounts(const Cbuffer& buffer, F open) {
    std::vector<Ctracker_account> accounts;
    if (buffer.size() < 4)
        return accounts;
    Cstream_reader r(buffer.data(), buffer.size());
    uint64_t count = r.read_int(4);
    // The count comes from the buffer, so nothing is reserved from it; a count larger than the
    // data ends the loop at the first short read.
    for (uint64_t i = 0; i < count && !r.short_read(); i++) {
        Ctracker_account a;
        a.tracker = r.read_string();
        a.user = r.read_string();
        a.pass = r.read_string();
        if (r.short_read())
            break;
        a.pass = open(a.tracker, a.pass);
        accounts.push_back(std::move(a));
    }
    return accounts;
}

// The passwords are sealed first because their sealed lengths decide the buffer size. Each is
// sealed once and kept, since sealing again would give other bytes. One account with "t", "u" and
// an empty password takes 4 + 12 + 2 = 18 bytes.
template <class F> Cbuffer write_accounts(const std::vector<Ctracker_account>& accounts, F seal) {
    std::vector<std::string> passes;
    passes.reserve(accounts.size());
    size_t size = 4;
    for (const Ctracker_account& a : accounts) {
        passes.push_back(seal(a));
        size += 12 + a.tracker.size() + a.user.size() + passes.back().size();
    }
    Cbuffer b(size);
    Cstream_writer w(b.write_start(size));
    w.write_int(4, accounts.size());
    for (size_t i = 0; i < accounts.size(); i++) {
        w.write_string(accounts[i].tracker);
        w.write_string(accounts[i].user);
        w.write_string(passes[i]);
    }
    return b;
}

} // namespace

void Ctracker_accounts::read(const Cbuffer& buffer) {
    accounts_ = read_accounts(buffer, [](const std::string&, std::string& pass) { return pass; });
}

Cbuffer Ctracker_accounts::write() const {
    return write_accounts(accounts_, [](const Ctracker_account& a) { return a.pass; });
}

// The pointer leads into the list, so it is valid only until the list is changed.
const Ctracker_account* Ctracker_accounts::find(std::string_view host) const {
    for (const Ctracker_account& a : accounts_) {
        if (a.tracker == host)
            return &a;
    }
    return nullptr;
}

void Ctracker_accounts::read_file_form(const Cbuffer& buffer, std::string_view key) {
    accounts_ = read_accounts(buffer, [key](const std::string& tracker, std::string& pass) {
        if (!is_protected_field(pass))
            return pass;
        std::string plain;
        return unprotect_password(key, tracker, pass, plain) ? plain : std::string();
    });
}

// An empty password stays empty and gets no marker. protect_password returns an empty string for a
// missing key, which is how passwords are left out then.
Cbuffer Ctracker_accounts::write_file_form(std::string_view key) const {
    return write_accounts(accounts_, [key](const Ctracker_account& a) {
        return a.pass.empty() ? std::string() : protect_password(key, a.tracker, a.pass);
    });
}

int Ctracker_accounts::load(const std::string& path, const std::string& key_path,
                            std::string* problem) {
    Cbuffer content;
    std::string why;
    file_read r = read_regular_file(path, content, why);
    if (r == file_read::not_regular || r == file_read::unreadable) {
        accounts_.clear();
        if (problem)
            *problem = why;
        return 1;
    }
    std::string key;
    // Four bytes or fewer hold no account, so the key is not needed, and load_account_key, which
    // would create a missing key file, is not called. If it fails, `key` stays empty and protected
    // passwords read as empty.
    if (content.size() > 4)
        load_account_key(key_path, key);
    read_file_form(content, key);
    return 0;
}

int Ctracker_accounts::save(const std::string& path, const std::string& key_path) const {
    bool any_pass = false;
    for (const Ctracker_account& a : accounts_)
        any_pass = any_pass || !a.pass.empty();
    std::string key;
    // The key is asked for only when there is a password to protect, so saving accounts without
    // passwords makes no key file.
    bool keyless = any_pass && load_account_key(key_path, key) != 0;
    if (write_file_form(key).write_file_atomic(path))
        return 1;
    // User names and protected passwords: for the user's eyes only.
    chmod(path.c_str(), 0600);
    return keyless ? 2 : 0;
}
