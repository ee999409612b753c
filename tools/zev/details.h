#pragma once

#include <string>

class Cbencode_value;

// Prints the "details" of the engine's "get details" reply for the torrent
// `hash_text` (40 hexadecimal digits): a list of fields and a table of its
// trackers, or one JSON object. Returns 0.
int print_details(const Cbencode_value& details, const std::string& hash_text, bool json);
