#pragma once

#include <string_view>

// The encryption setting: prefer plain links (an encrypted one when the
// remote drops a plain one), prefer encrypted ones (a plain one when the
// remote drops an encrypted one), or refuse plain links both ways.
enum encryption_mode : int { encryption_plain = 0, encryption_prefer = 1, encryption_require = 2 };

// "plain", "prefer", "require": the names of the admin protocol, the back
// end's option and zev.
inline const char* encryption_name(int mode) {
    return mode == encryption_plain ? "plain" : mode == encryption_require ? "require" : "prefer";
}

// The mode named `name`, or -1.
inline int encryption_from_name(std::string_view name) {
    if (name == "plain")
        return encryption_plain;
    if (name == "prefer")
        return encryption_prefer;
    if (name == "require")
        return encryption_require;
    return -1;
}
