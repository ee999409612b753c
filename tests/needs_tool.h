#pragma once

#include <cstdlib>
#include <cstring>

// A test that needs a program from outside (python3-libtorrent,
// transmission-daemon, opentracker, Xvfb, ...) or one of ours skips without
// it on a developer's machine. Under CI (CI set, not empty, "0" or "false")
// everything is installed and built, so a missing one fails the test instead.
inline bool running_in_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0;
}

// GoogleTest: skips the test (fails it under CI) unless `present`; `what` says what is missing.
#define SKIP_WITHOUT_TOOL(present, what)                                                           \
    do {                                                                                           \
        if (!(present)) {                                                                          \
            if (running_in_ci())                                                                   \
                GTEST_FAIL() << what << " (CI is set: every tool must be there)";                  \
            else                                                                                   \
                GTEST_SKIP() << what;                                                              \
        }                                                                                          \
    } while (0)

// Qt Test: the same; `what` is a string literal.
#define QSKIP_WITHOUT_TOOL(present, what)                                                          \
    do {                                                                                           \
        if (!(present)) {                                                                          \
            if (running_in_ci())                                                                   \
                QFAIL(what " (CI is set: every tool must be there)");                              \
            QSKIP(what);                                                                           \
        }                                                                                          \
    } while (0)
