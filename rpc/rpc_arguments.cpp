/*
 * Reads optional, typed members of a JSON object. The keyed readers return 0 for a missing key,
 * leaving `out` as it was, 1 for a value read and -1 for one of the wrong kind, so a caller can
 * preset defaults.
 */
#include <cmath>
#include <limits>

#include "rpc/rpc_handler.h"

namespace rpc_args {

bool whole(const json& v, int64_t& out) {
    // Tested before the signed case, since the library counts unsigned values as integers too.
    // Larger values are clamped to the int64_t maximum.
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        out = u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                  ? std::numeric_limits<int64_t>::max()
                  : static_cast<int64_t>(u);
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<int64_t>();
        return true;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 3.0 passes as 3, while 3.5 is refused.
        if (!std::isfinite(d) || d != std::floor(d))
            return false;
        // The bounds lie just inside the int64_t range (about 9.223e18), because casting a double
        // beyond it is undefined.
        out = d >= 9.2e18    ? std::numeric_limits<int64_t>::max()
              : d <= -9.2e18 ? std::numeric_limits<int64_t>::min()
                             : static_cast<int64_t>(d);
        return true;
    }
    return false;
}

int integer(const json& o, const char* key, int64_t& out) {
    auto i = o.find(key);
    if (i == o.end())
        return 0;
    return whole(*i, out) ? 1 : -1;
}

int number(const json& o, const char* key, double& out) {
    auto i = o.find(key);
    if (i == o.end())
        return 0;
    if (!i->is_number())
        return -1;
    out = i->get<double>();
    return std::isfinite(out) ? 1 : -1;
}

int boolean(const json& o, const char* key, bool& out) {
    auto i = o.find(key);
    if (i == o.end())
        return 0;
    // Older clients send 0 and 1.
    if (i->is_number_integer()) {
        // Every integer but 0 is true; a float such as 1.0 is refused below.
        out = i->get<int64_t>() != 0;
        return 1;
    }
    if (!i->is_boolean())
        return -1;
    out = i->get<bool>();
    return 1;
}

int string(const json& o, const char* key, std::string& out) {
    auto i = o.find(key);
    if (i == o.end())
        return 0;
    if (!i->is_string())
        return -1;
    out = i->get<std::string>();
    return 1;
}

} // namespace rpc_args
