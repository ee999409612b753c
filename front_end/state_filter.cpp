#include "front_end/state_filter.h"

#include <QtGlobal>

#include "front_end/list_columns.h"

bool state_filter_matches(state_filter f, const torrent_row& row) {
    if (f == state_filter::all)
        return true;
    torrent_state s = state_of(row);
    if (s == torrent_state::error)
        return f == state_filter::error;
    bool whole = row.size > 0 && row.left == 0;
    switch (f) {
    case state_filter::all:
        return true;
    case state_filter::downloading:
        return s == torrent_state::downloading || s == torrent_state::stalled ||
               s == torrent_state::getting_metadata || (s == torrent_state::checking && !whole);
    case state_filter::seeding:
        return s == torrent_state::seeding || (s == torrent_state::checking && whole);
    case state_filter::paused:
        return s == torrent_state::paused || s == torrent_state::complete;
    case state_filter::complete:
        return whole;
    case state_filter::error:
        return false;
    }
    return false;
}

const char* state_filter_name(state_filter f) {
    static const char* const names[] = {
        QT_TRANSLATE_NOOP("state_filter", "All"),
        QT_TRANSLATE_NOOP("state_filter", "Downloading"),
        QT_TRANSLATE_NOOP("state_filter", "Seeding"),
        QT_TRANSLATE_NOOP("state_filter", "Paused"),
        QT_TRANSLATE_NOOP("state_filter", "Complete"),
        QT_TRANSLATE_NOOP("state_filter", "Error"),
    };
    return names[static_cast<int>(f)];
}

std::array<int, state_filter_count> state_filter_counts(const Ctorrent_rows& rows) {
    std::array<int, state_filter_count> counts{};
    for (const auto& [id, row] : rows.rows())
        for (int f = 0; f < state_filter_count; f++)
            if (state_filter_matches(static_cast<state_filter>(f), row))
                counts[f]++;
    return counts;
}
