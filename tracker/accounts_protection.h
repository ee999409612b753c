#pragma once

#include <string>
#include <string_view>

// Protection of the passwords kept in "trackers.bin": AES-256-GCM under a
// random 32-byte key that belongs to the user and lives in a file only the
// user may read. A protected field is
//   marker (8 bytes) | nonce (12 bytes) | cipher text | tag (16 bytes)
// and the account's tracker text is bound to it as additional data, so a
// field moved to another account does not open.

// The fixed first bytes of a protected field. A password typed by a user
// never starts with a zero byte, so a plain field cannot be mistaken for it.
constexpr std::string_view protected_marker{"\0hvgcm1\0", 8};
constexpr size_t account_key_size = 32;

bool is_protected_field(std::string_view field);

// The key file: $HARVANE_ACCOUNTS_KEY when set, else
// $XDG_CONFIG_HOME/harvane/accounts.key (default ~/.config/harvane/...).
std::string default_account_key_path();

// Reads the 32-byte key at `path`, making it (mode 0600, its folder 0700)
// when it does not exist yet. 0 and `key` filled on success, 1 otherwise
// (no key can be had: the file is of the wrong size, or cannot be made).
int load_account_key(const std::string& path, std::string& key);

// Empty when the key has the wrong size or the cipher fails.
std::string protect_password(std::string_view key, std::string_view bound, std::string_view plain);
// True and `plain` set when the field opens under the key; false otherwise.
bool unprotect_password(std::string_view key, std::string_view bound, std::string_view field,
                        std::string& plain);
