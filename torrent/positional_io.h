#pragma once

#include <cstdint>

// Positional reads and writes of a whole range, retried across short
// transfers and interruptions; false on an error or an early end of file.
bool read_at(int fd, unsigned char* data, int64_t size, int64_t position);
bool write_at(int fd, const unsigned char* data, int64_t size, int64_t position);
