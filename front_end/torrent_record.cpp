/*
 * Reads the engine's binary torrent record, whose fields are known only by their position. The
 * head must be consumed before the alerts, and every field passed over, even unwanted ones, or
 * later reads start at the wrong byte. The loops also stop once the reader runs short, so a huge
 * count in a damaged record cannot keep them going.
 */
#include "front_end/torrent_record.h"

#include <cstdio>
#include <ctime>

#include "foundation/stream.h"

bool read_record_head(Cstream_reader& r, std::string* location) {
    r.read_string(); // the info hash, known to the caller
    std::string where = r.read_string();
    if (location)
        *location = std::move(where);
    uint64_t trackers = r.read_int(4);
    for (uint64_t i = 0; i < trackers && !r.short_read(); i++)
        r.read_string();
    // downloaded, left, size, uploaded and the two totals; the two rates, the
    // four swarm counts and the state.
    r.read_data(6 * 8 + 7 * 4);
    uint64_t peers = r.read_int(4);
    for (uint64_t i = 0; i < peers && !r.short_read(); i++) {
        r.read_data(8);
        r.read_string();
        // 37 bytes: three 8-byte amounts, two 4-byte rates, the link byte and four one-byte flags.
        r.read_data(3 * 8 + 2 * 4 + 5);
    }
    return !r.short_read();
}

bool skip_record_alerts(Cstream_reader& r) {
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count && !r.short_read(); i++) {
        // The alert's time and level, 4 bytes each.
        r.read_data(8);
        r.read_string();
        r.read_string();
    }
    return !r.short_read();
}

bool read_alert_rows(const Cbuffer& record, std::vector<Calert_row>& alerts) {
    if (record.empty())
        return false;
    Cstream_reader r(record.data(), record.size());
    if (!read_record_head(r, nullptr))
        return false;
    // Gathered aside and moved out only after the last short-read check, so a cut record cannot
    // leave half a list in `alerts`.
    std::vector<Calert_row> read;
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count && !r.short_read(); i++) {
        Calert_row a;
        a.time = static_cast<uint32_t>(r.read_int(4));
        a.level = static_cast<int32_t>(r.read_int(4));
        a.message = r.read_string();
        a.source = r.read_string();
        read.push_back(std::move(a));
    }
    if (r.short_read())
        return false;
    alerts = std::move(read);
    return true;
}

std::string alert_time_text(uint32_t time) {
    std::time_t t = time;
    std::tm local{};
    // A time that cannot be converted gives an empty text.
    if (!localtime_r(&t, &local))
        return {};
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}
