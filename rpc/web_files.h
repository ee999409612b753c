#pragma once

#include <cstddef>

// The web page's files, built into the program (rpc/web, embed_web.cmake).
struct Cweb_file {
    const char* name; // "index.html"; null ends the table
    const unsigned char* data;
    size_t size;
};

extern const Cweb_file web_files[];
