#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "torrent/torrent_details.h"

// The rows of the Trackers tab: one per tracker of the selected torrent, with
// its tier, state and last reply. Cells the tracker said nothing of are empty.
class Ctracker_model : public QAbstractTableModel {
    Q_OBJECT
public:
    enum t_column {
        tier_column,
        url_column,
        status_column,
        seeders_column,
        leechers_column,
        downloaded_column,
        peers_column,
        next_announce_column,
        column_count
    };

    using QAbstractTableModel::QAbstractTableModel;

    // A list of the same length is changed in place (the selection stays).
    void set_trackers(const std::vector<Ctracker_details>& trackers);
    const std::vector<Ctracker_details>& trackers() const { return trackers_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // "Working", "Updating", "Not contacted" or the last error's text.
    static QString status_text(const Ctracker_details& tracker);

private:
    std::vector<Ctracker_details> trackers_;
};
