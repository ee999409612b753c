#pragma once

// What the local torrent commands (info, verify) share: their options and
// reading the .torrent file they are given.

#include <string>
#include <vector>

class Ctorrent;

// Reads `--help`, `--version`, `--json` and `count` operands. Returns -1 when
// the command goes on, else the exit status (usage printed as needed).
int read_torrent_command_args(const char* command, const char* usage, int argc, char** argv,
                              size_t count, bool& json, std::vector<std::string>& args);

// Reads and parses the metainfo of `file` into `t`. Returns 0, else 2 for a
// file that cannot be read and `refused_status` for metainfo that is refused
// (each told on stderr).
int load_torrent(const char* command, const std::string& file, Ctorrent& t, int refused_status);
