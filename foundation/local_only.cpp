/*
 * Reads the environment anew on each call; nothing is cached.
 */
#include "foundation/local_only.h"

#include <cstdlib>
#include <cstring>

bool local_only() {
    const char* value = std::getenv("HARVANE_LOCAL_ONLY");
    return value && *value && std::strcmp(value, "0") != 0;
}
