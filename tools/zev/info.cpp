#include <cstdio>

#include "commands.h"

int zev_info(int, char**) {
    std::fputs("zev: info is not built yet\n", stderr);
    return 2;
}
