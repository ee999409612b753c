#pragma once

#include <QListWidget>

#include "front_end/state_filter.h"

// The side list of states left of the torrent list: "All (12)",
// "Downloading (3)" and so on. The choice is kept in the settings.
class Cstate_list : public QListWidget {
    Q_OBJECT
public:
    explicit Cstate_list(QWidget* parent = nullptr);

    // The counts in the captions, from the rows as they are now.
    void update_counts(const Ctorrent_rows& rows);
    state_filter chosen() const;
    void choose(state_filter f);

    QSize sizeHint() const override;

signals:
    void chosen_changed(state_filter f);

private:
    void show_counts();

    std::array<int, state_filter_count> counts_{};
};
