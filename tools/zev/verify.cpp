#include <cstdio>

#include "commands.h"

int zev_verify(int, char**) {
    std::fputs("zev: verify is not built yet\n", stderr);
    return 2;
}
