/*
 * Sets HARVANE_LOCAL_ONLY to several values in one process and expects local_only to follow each
 * change: unset, empty and "0" mean false, "1" and "yes" mean true.
 */
#include "foundation/local_only.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(LocalOnly, ReadsTheEnvironment) {
    const char* before = std::getenv("HARVANE_LOCAL_ONLY");
    // A copy is needed because setenv and unsetenv may invalidate the pointer getenv returned.
    std::optional<std::string> saved;
    if (before)
        saved = before;
    const struct {
        const char* value; // nullptr: unset
        bool local;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("HARVANE_LOCAL_ONLY", c.value, 1);
        else
            unsetenv("HARVANE_LOCAL_ONLY");
        EXPECT_EQ(local_only(), c.local);
    }
    if (saved)
        setenv("HARVANE_LOCAL_ONLY", saved->c_str(), 1);
    else
        unsetenv("HARVANE_LOCAL_ONLY");
}

} // namespace
