#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The remote control's password is kept as a salted PBKDF2-HMAC-SHA256
// record, never as the password itself:
//   pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX
// A desktop program stores the record in its settings; the server only
// ever compares against it.
std::string make_password_record(std::string_view password);
// True when `record` reads and `password` derives the same hash (compared
// in constant time). False for a record that does not read.
bool password_matches(std::string_view record, std::string_view password);
bool valid_password_record(std::string_view record);

// Equal length and bytes, in a time that depends on the lengths only.
bool same_secret(std::string_view a, std::string_view b);

// The user and password of an "Authorization: Basic ..." value; false when
// it is not one.
bool read_basic_auth(std::string_view header, std::string& user, std::string& password);

// A Host header is taken when it names a loopback address or a localhost
// name, the address the server is bound to, another IP literal when the
// server listens on every address (a literal cannot be rebound), or one of
// `names`. A name anyone's DNS could point at this machine is refused:
// that is how a web page would reach the server through the user's browser.
bool host_allowed(std::string_view host_header, std::string_view bound_address,
                  const std::vector<std::string>& names);

// 48 random characters from [A-Za-z0-9].
std::string make_session_id();
