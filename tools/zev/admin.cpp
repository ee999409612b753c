#include <cstdio>

#include "commands.h"

int zev_admin(const char*, bool, int, char** argv) {
    std::fprintf(stderr, "zev: unknown command %s\n", argv[0]);
    return 2;
}
