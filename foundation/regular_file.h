#pragma once

#include <string>

class Cbuffer;

// Reading the files the engine keeps for itself (state.bin, trackers.bin).
// They must be regular files: a FIFO would hold the start in open() and a
// directory would read as nothing, and the next save would fail unseen.
enum class file_read {
    ok,
    missing,     // no such file: a first start
    not_regular, // a directory, FIFO, socket or device
    unreadable,  // it exists but could not be read (permissions, I/O error)
};

// Reads the whole of `path` into `content` without ever blocking on it. On
// anything but `ok` the content is left empty and `problem` says what is
// wrong, to follow the file's name ("is a directory", "cannot be read:
// Permission denied").
file_read read_regular_file(const std::string& path, Cbuffer& content, std::string& problem);

// What a file that is not regular is, in a few words ("is a FIFO").
std::string file_kind_text(unsigned mode);
