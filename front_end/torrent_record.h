#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/buffer.h"

class Cstream_reader;

// One alert of a torrent's log as a snapshot carries it.
struct Calert_row {
    uint32_t time = 0; // seconds since 1970, unsigned (good until 2106)
    int32_t level = 0;
    std::string message;
    std::string source;

    bool operator==(const Calert_row&) const = default;
};

// Reads a torrent record of a snapshot of one torrent up to its alert count:
// the info hash, the location (kept when `location` is given), the tracker
// URLs, the fixed numbers and the peer records, whichever the flags put in.
// False when the record ends early.
bool read_record_head(Cstream_reader& r, std::string* location);
// Skips the alert list that follows the head; false when it ends early.
bool skip_record_alerts(Cstream_reader& r);
// The alerts of a torrent record, oldest first; false (and `alerts` left as
// it was) when the record is empty or ends early.
bool read_alert_rows(const Cbuffer& record, std::vector<Calert_row>& alerts);
// The alert's time of day in local time, "hh:mm:ss".
std::string alert_time_text(uint32_t time);
