/*
 * Lists the selected torrent's trackers and offers to announce or to copy a URL, by button or
 * context menu. update_tab fetches the record and show_details puts it into the model. info_hash_
 * remembers which torrent the list belongs to and is what announce_now sends to the engine.
 * update_buttons derives the enabled state of buttons and menu actions from that hash, the engine
 * pointer and the current row, so it has to run after a change to them.
 */
#include "front_end/details_trackers.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "front_end/engine_face.h"
#include "front_end/torrent_rows.h"
#include "front_end/tracker_model.h"
#include "torrent/torrent_details.h"

Cdetails_trackers::Cdetails_trackers(QWidget* parent) : Cdetails_tab(parent) {
    model_ = new Ctracker_model(this);
    view_ = new QTreeView(this);
    view_->setObjectName(QStringLiteral("tracker_rows"));
    view_->setModel(model_);
    view_->setRootIsDecorated(false);
    view_->setUniformRowHeights(true);
    view_->setAllColumnsShowFocus(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The URL takes the room left; the status (an error's text may be long)
    // can be widened by hand; the numbers fit their contents.
    QHeaderView* header = view_->header();
    // Otherwise the last column would share the spare width meant for the URL.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(Ctracker_model::url_column, QHeaderView::Stretch);
    header->setSectionResizeMode(Ctracker_model::status_column, QHeaderView::Interactive);
    view_->setColumnWidth(Ctracker_model::status_column, 160);

    announce_ = new QPushButton(tr("Announce now"), this);
    announce_->setToolTip(tr("Announce the torrent to its trackers now"));
    copy_ = new QPushButton(tr("Copy URL"), this);
    copy_->setToolTip(tr("Copy the selected tracker's URL to the clipboard"));
    connect(announce_, &QPushButton::clicked, this, &Cdetails_trackers::announce_now);
    connect(copy_, &QPushButton::clicked, this, &Cdetails_trackers::copy_url);

    menu_ = new QMenu(this);
    announce_action_ = menu_->addAction(announce_->text());
    copy_action_ = menu_->addAction(copy_->text());
    connect(announce_action_, &QAction::triggered, this, &Cdetails_trackers::announce_now);
    connect(copy_action_, &QAction::triggered, this, &Cdetails_trackers::copy_url);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Brings the actions in line with the current row before the menu opens.
        update_buttons();
        menu_->popup(view_->viewport()->mapToGlobal(at));
    });
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &Cdetails_trackers::update_buttons);
    // A selection model drops its current index on a model reset without emitting currentChanged,
    // so Copy URL would stay enabled with no row.
    connect(model_, &QAbstractItemModel::modelReset, this, &Cdetails_trackers::update_buttons);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(announce_);
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);
    // No engine and no row yet, so both commands start disabled.
    update_buttons();
}

void Cdetails_trackers::update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) {
    // Kept even when the tab is hidden, because announce_now needs it outside of an update.
    engine_ = &engine;
    if (!shown)
        return;
    Ctorrent_details details;
    const torrent_row* row = rows.selected_row();
    if (row && engine.torrent_details(row->info_hash, details)) {
        show_details(&details);
    } else {
        // This clears info_hash_, so the row's hash is put back only afterwards, and the buttons
        // are worked out a second time to enable Announce now.
        show_details(nullptr);
        // A torrent whose details are not in yet can still be announced.
        if (row)
            info_hash_ = row->info_hash;
        update_buttons();
    }
}

void Cdetails_trackers::show_details(const Ctorrent_details* details) {
    if (!details) {
        info_hash_.clear();
        model_->set_trackers({});
    } else {
        // Another torrent's list starts without a selection.
        if (details->info_hash != info_hash_)
            model_->set_trackers({});
        // Must follow the comparison above, which needs the hash of the torrent shown until now.
        info_hash_ = details->info_hash;
        model_->set_trackers(details->trackers);
    }
    update_buttons();
}

void Cdetails_trackers::update_buttons() {
    // Announcing needs a torrent but no selected row, as it goes to the torrent as a whole;
    // copying needs a row.
    bool torrent = engine_ && !info_hash_.empty();
    bool row = view_->currentIndex().isValid();
    announce_->setEnabled(torrent);
    announce_action_->setEnabled(torrent);
    copy_->setEnabled(row);
    copy_action_->setEnabled(row);
}

void Cdetails_trackers::announce_now() {
    // Checked again here because the method is public and can be called without the button.
    if (engine_ && !info_hash_.empty())
        engine_->announce(info_hash_);
}

void Cdetails_trackers::copy_url() {
    QModelIndex current = view_->currentIndex();
    // The row is used as an index into the tracker list, so it is checked against that list's size
    // as well.
    if (!current.isValid() || current.row() >= int(model_->trackers().size()))
        return;
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(model_->trackers()[current.row()].url));
}
