/*
 * Checks reading a file into a buffer, over one scratch directory that holds a file of each kind.
 * The table gives the result code, content and problem text expected for each name, and one loop
 * runs the read on every row.
 */
#include "foundation/regular_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/buffer.h"

namespace {

namespace fs = std::filesystem;

// Each kind of file the engine may find where it keeps its own: only a
// regular one is read, and nothing blocks (a FIFO without a writer).
TEST(RegularFile, reads_regular_files_only_and_never_blocks) {
    std::string dir = (fs::temp_directory_path() / "harvane_regular_XXXXXX").string();
    ASSERT_TRUE(mkdtemp(dir.data()));
    Cbuffer(std::string_view("abc")).write_file(dir + "/file");
    Cbuffer().write_file(dir + "/empty");
    fs::create_directory(dir + "/folder");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    fs::create_symlink(dir + "/file", dir + "/link");
    struct Ccase {
        const char* name;
        file_read result;
        const char* content;
        const char* problem;
    } cases[] = {
        {"file", file_read::ok, "abc", ""},
        {"link", file_read::ok, "abc", ""},
        {"empty", file_read::ok, "", ""},
        {"missing", file_read::missing, "", ""},
        {"folder", file_read::not_regular, "", "is a directory"},
        {"fifo", file_read::not_regular, "", "is a FIFO"},
        {"file/below", file_read::unreadable, "", "cannot be read: Not a directory"},
    };
    for (const Ccase& k : cases) {
        SCOPED_TRACE(k.name);
        // The buffer starts with "old", so a row that expects "" also proves that a failed read,
        // or one of an empty file, leaves no earlier content behind.
        Cbuffer content(std::string_view("old"));
        std::string problem;
        EXPECT_EQ(read_regular_file(dir + "/" + k.name, content, problem), k.result);
        EXPECT_EQ(content.string(), k.content);
        // A missing file leaves the problem text empty; only not_regular and unreadable explain
        // themselves.
        EXPECT_EQ(problem, k.problem);
    }
    fs::remove_all(dir);
}

} // namespace
