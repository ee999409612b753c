#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "front_end/list_columns.h"
#include "front_end/state_filter.h"
#include "front_end/torrent_rows.h"

// A list over rows kept elsewhere, identified by row id. Texts are made only
// when a view asks for a cell. Sorting is the model's own: the sort state's
// column in its natural direction, reversed by the flag; equal keys stay in
// the order they had.
class Clist_model : public QAbstractTableModel {
public:
    // The row id of a list item.
    static constexpr int row_id_role = Qt::UserRole;
    // The raw value the column sorts by (a number or the bytes).
    static constexpr int sort_value_role = Qt::UserRole + 1;
    // The "%" column's completion, 0 to 100, or none when it has no value.
    static constexpr int progress_role = Qt::UserRole + 2;

    explicit Clist_model(QObject* parent) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // A view's header click: the three-click rule, then sort.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Brings the items in line with the rows: gone ids leave, new ids are
    // appended, every cell is marked changed once, then the list is sorted
    // when `sort` is set.
    void update(bool sort = true);
    // Deletes every item and adds one per row in ascending id order, sorted.
    void refill();
    void sort_items();
    void click_column(int column);
    void set_advanced(bool advanced);
    bool advanced() const { return advanced_; }
    const Csort_state& sort_state() const { return sort_; }
    int row_id(int position) const { return ids_[position]; }
    // The position of a row id, or -1.
    int position(int row_id) const;

protected:
    // The ids of the rows the list shows, in ascending id order.
    virtual std::vector<int> current_ids() const = 0;
    virtual int column_count(bool advanced) const = 0;
    virtual const char* header(int column) const = 0;
    virtual bool right_aligned(int column) const = 0;
    virtual std::string text(int row_id, int column) const = 0;
    // The shown text: `text`, unless a list translates it.
    virtual QString display(int row_id, int column) const;
    virtual QVariant sort_value(int row_id, int column) const = 0;
    virtual int compare(int a, int b, int column) const = 0;
    virtual QVariant progress(int row_id, int column) const { return {}; }
    // A cell's and a header's tool tip; none unless a list has one.
    virtual QVariant tool_tip(int /*row_id*/, int /*column*/) const { return {}; }
    virtual QVariant header_tool_tip(int /*column*/) const { return {}; }

private:
    std::vector<int> ids_;
    Csort_state sort_;
    bool advanced_ = false;
};

class Ctorrent_list_model : public Clist_model {
public:
    Ctorrent_list_model(const Ctorrent_rows& rows, QObject* parent)
        : Clist_model(parent), rows_(rows) {}

    // Lists only the torrents of a state (the side list) whose name holds
    // `name` in any case; the next update applies it. Selection, sorting and
    // the commands work on the torrents listed.
    void set_filter(state_filter state, const QString& name);
    state_filter state_shown() const { return state_; }
    const QString& name_filter() const { return name_; }

protected:
    std::vector<int> current_ids() const override;
    int column_count(bool advanced) const override { return torrent_column_count(advanced); }
    const char* header(int column) const override;
    bool right_aligned(int column) const override;
    std::string text(int row_id, int column) const override;
    // The state in the user's language.
    QString display(int row_id, int column) const override;
    QVariant sort_value(int row_id, int column) const override;
    int compare(int a, int b, int column) const override;
    QVariant progress(int row_id, int column) const override;

private:
    const Ctorrent_rows& rows_;
    state_filter state_ = state_filter::all;
    QString name_;
};

// The peers of the selected torrent.
class Cpeer_list_model : public Clist_model {
public:
    Cpeer_list_model(const Ctorrent_rows& rows, QObject* parent)
        : Clist_model(parent), rows_(rows) {}

protected:
    std::vector<int> current_ids() const override;
    int column_count(bool advanced) const override { return peer_column_count(advanced); }
    const char* header(int column) const override;
    bool right_aligned(int column) const override;
    std::string text(int row_id, int column) const override;
    QVariant sort_value(int row_id, int column) const override;
    int compare(int a, int b, int column) const override;
    QVariant progress(int row_id, int column) const override;
    // The Flags column explains its letters: the header all of them, a
    // cell those of its peer.
    QVariant tool_tip(int row_id, int column) const override;
    QVariant header_tool_tip(int column) const override;

private:
    const peer_row* peer(int row_id) const;
    const Ctorrent_rows& rows_;
};
