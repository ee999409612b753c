#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/buffer.h"

// One user name and password for one tracker host.
struct Ctracker_account {
    std::string tracker; // compared with the host of an announce URL, byte for byte
    std::string user;
    std::string pass;
};

// The accounts, in the order read. Duplicates and empty fields are allowed.
//
// The buffer form (shared with the front end, and the layout of
// "trackers.bin"): a 4-byte big-endian count, then per account three strings
// (4-byte length, bytes) tracker, user, pass. In memory passwords are plain;
// in the file each is protected (see accounts_protection.h).
class Ctracker_accounts {
public:
    // Replaces the whole list by the accounts of the buffer. Reading stops at
    // the end of the buffer; the accounts read whole before it are kept.
    void read(const Cbuffer& buffer);
    Cbuffer write() const;
    // The first account whose tracker equals host, or nullptr.
    const Ctracker_account* find(std::string_view host) const;

    // File form. `key` is the user's 32-byte key, or empty when none could be
    // had. Loading opens each protected password; one that does not open reads
    // as an empty password and its account is kept; plain ones are taken as
    // they are.
    void read_file_form(const Cbuffer& buffer, std::string_view key);
    // Every password protected under the key. Without a key, passwords are
    // written empty: a password is never written to disk in plain form.
    Cbuffer write_file_form(std::string_view key) const;

    // Reads the file at `path` (a missing file gives an empty list), with the
    // key file at `key_path`. 0 when read or missing; 1 when it is there but
    // cannot be read or is not a regular file (the list is then empty and
    // `problem`, when given, says why).
    int load(const std::string& path, const std::string& key_path, std::string* problem = nullptr);
    // Writes the file at `path` through a temporary file and a rename.
    // 0 when written; 1 when the file could not be written; 2 when written
    // but without passwords, because no key could be had.
    int save(const std::string& path, const std::string& key_path) const;

    size_t size() const { return accounts_.size(); }
    bool empty() const { return accounts_.empty(); }
    const Ctracker_account& operator[](size_t i) const { return accounts_[i]; }
    auto begin() const { return accounts_.begin(); }
    auto end() const { return accounts_.end(); }
    void push_back(Ctracker_account a) { accounts_.push_back(std::move(a)); }
    void clear() { accounts_.clear(); }

private:
    std::vector<Ctracker_account> accounts_;
};
