#include <cstdio>

#include "commands.h"

int zev_make(int, char**) {
    std::fputs("zev: make is not built yet\n", stderr);
    return 2;
}
