/*
 * Runs the torrents page: it builds the lists, filters, details pane and tray icon around an
 * engine it owns, and keeps them fed from that engine. initialise hands the stored options to the
 * engine, starts its thread and then two timers; shutdown ends both. Timer ticks read the engine's
 * status into rows_, which the list models and the details pane share, and the views are updated
 * from there. The selected torrent is kept in rows_ as well, and shown_selected_ records which
 * torrent the peer list was last filled for.
 */
#include "front_end/page_torrents.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimerEvent>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "front_end/app_icon.h"
#include "front_end/details_pane.h"
#include "front_end/engine_face.h"
#include "front_end/fetch_torrent.h"
#include "front_end/list_columns.h"
#include "front_end/list_models.h"
#include "front_end/progress_delegate.h"
#include "front_end/state_list.h"

namespace {

// `percent` is the "%" column, drawn as a bar.
QTreeView* make_list(Clist_model* model, bool many, int percent, QWidget* parent) {
    auto* view = new QTreeView(parent);
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(many ? QAbstractItemView::ExtendedSelection
                                : QAbstractItemView::SingleSelection);
    // The view's own sorting stays off because the model sorts itself: a header click is passed to
    // click_column by the constructor's connection.
    view->setSortingEnabled(false);
    view->setContextMenuPolicy(Qt::DefaultContextMenu);
    view->header()->setSectionsClickable(true);
    view->header()->setSortIndicatorShown(true);
    view->header()->setStretchLastSection(true);
    // The view does not take ownership of a column's delegate; as its parent it still deletes it.
    view->setItemDelegateForColumn(percent, new Cprogress_delegate(view));
    // Kept on the view so that fit_columns, which gets nothing but the view, can find the bar's
    // column.
    view->setProperty("percent_column", percent);
    return view;
}

// Every column as wide as the wider of its header and its content; the "%"
// column wide enough for its bar to show.
void fit_columns(QTreeView* view) {
    for (int c = 0; c < view->model()->columnCount(); c++)
        view->resizeColumnToContents(c);
    int percent = view->property("percent_column").toInt();
    view->setColumnWidth(percent, std::max(view->columnWidth(percent), 72));
    // The torrents' State column holds its longest state, so that a torrent
    // that moves on from "Checking" is not cut short.
    if (view->objectName() == QLatin1String("torrent_list")) {
        int state = static_cast<int>(torrent_column::state);
        int longest = 0;
        for (torrent_state s :
             {torrent_state::getting_metadata, torrent_state::downloading, torrent_state::complete})
            longest =
                std::max(longest, view->fontMetrics().horizontalAdvance(QCoreApplication::translate(
                                      "torrent_state", torrent_state_name(s))));
        view->setColumnWidth(state, std::max(view->columnWidth(state), longest + 16));
    }
}

// The model holds the sort order and the header's arrow only mirrors it, so this has to follow
// each click and each change of columns.
void show_sort(QTreeView* view, const Clist_model* model) {
    // The natural direction shows as ascending, the reversed one as descending.
    const Csort_state& s = model->sort_state();
    view->header()->setSortIndicator(s.column,
                                     s.reverse ? Qt::DescendingOrder : Qt::AscendingOrder);
}

} // namespace

Cpage_torrents::Cpage_torrents(std::unique_ptr<Cengine_face> engine, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)) {
    setObjectName(QStringLiteral("Cpage_torrents"));
    // The order of construction counts: the views need their models, the details pane needs the
    // peer view, and make_filtered_list puts the finished torrent view into its layout.
    torrent_model_ = new Ctorrent_list_model(rows_, this);
    peer_model_ = new Cpeer_list_model(rows_, this);
    torrent_view_ = make_list(torrent_model_, true, int(torrent_column::percent), this);
    peer_view_ = make_list(peer_model_, false, int(peer_column::percent), this);
    torrent_view_->setObjectName(QStringLiteral("torrent_list"));
    peer_view_->setObjectName(QStringLiteral("peer_list"));
    details_ = new Cdetails_pane(*engine_, rows_, peer_view_, this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(make_filtered_list());
    splitter->addWidget(details_);
    splitter->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(splitter);
    setAcceptDrops(true);

    // Plain variables rather than structured bindings: clang before 16 cannot capture those.
    for (const auto& pair : {std::pair<QTreeView*, Clist_model*>{torrent_view_, torrent_model_},
                             std::pair<QTreeView*, Clist_model*>{peer_view_, peer_model_}}) {
        QTreeView* view = pair.first;
        Clist_model* model = pair.second;
        connect(view->header(), &QHeaderView::sectionClicked, this, [view, model](int column) {
            model->click_column(column);
            show_sort(view, model);
        });
        show_sort(view, model);
    }
    connect(torrent_view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // An invalid index means that the list has no current row. The selection in rows_
                // is then left alone, so the details keep showing the last torrent. The row's id
                // is used because its position changes with sorting and filtering.
                if (current.isValid())
                    focus_changed(current.data(Clist_model::row_id_role).toInt());
            });
    connect(torrent_view_, &QTreeView::doubleClicked, this, [this] {
        if (const torrent_row* row = focused_row(); row && open_alerts_dialog)
            open_alerts_dialog(row->info_hash);
    });

    tray_ = new QSystemTrayIcon(harvane_icon(), this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger)
            emit toggle_window();
    });
    fetcher_ = new Ctorrent_fetcher(this);
    connect(fetcher_, &Ctorrent_fetcher::fetched, this,
            [this](const QString& path) { open_torrent(path, false); });
    connect(fetcher_, &Ctorrent_fetcher::failed, this, &Cpage_torrents::fetch_failed);

    make_actions();
    make_menu();
    add_shortcuts();
    // Both questions go through members that can be replaced; these are the defaults. open_link
    // tests ask_add before it calls it, so an empty one simply means no dialog.
    ask_add = [this](const Ctorrent_summary* summary, const QString& name,
                     const std::string& info_hash, const QString& folder, Cadd_choice& choice) {
        return default_ask_add(summary, name, info_hash, folder, choice);
    };
    ask_destination = [this](const Ctorrent_summary& s, const QString& start) {
        return default_ask_destination(s, start);
    };
}

// Needs torrent_view_ and torrent_model_, so the constructor calls it after make_list.
QWidget* Cpage_torrents::make_filtered_list() {
    // [side list of states | name filter over the torrent list]
    filter_box_ = new QLineEdit(this);
    filter_box_->setObjectName(QStringLiteral("torrent_filter"));
    filter_box_->setPlaceholderText(tr("Filter torrents by name (Ctrl+F)"));
    filter_box_->setClearButtonEnabled(true);
    state_list_ = new Cstate_list(this);
    auto* column = new QWidget(this);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(2);
    column_layout->addWidget(filter_box_);
    column_layout->addWidget(torrent_view_);
    auto* sides = new QSplitter(Qt::Horizontal, this);
    sides->setObjectName(QStringLiteral("state_splitter"));
    sides->addWidget(state_list_);
    sides->addWidget(column);
    sides->setStretchFactor(0, 0);
    sides->setStretchFactor(1, 1);
    sides->setChildrenCollapsible(false);

    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    // An action's shortcut works only once the action belongs to a widget; added to the page, it
    // answers in the page's whole window.
    addAction(find);
    connect(find, &QAction::triggered, this, [this] {
        filter_box_->setFocus(Qt::ShortcutFocusReason);
        filter_box_->selectAll();
    });
    connect(filter_box_, &QLineEdit::textChanged, this, &Cpage_torrents::apply_filters);
    connect(state_list_, &Cstate_list::chosen_changed, this, &Cpage_torrents::apply_filters);
    // Sets the filter on the model alone: nothing has been read into rows_ at this point, so there
    // is no list to update.
    static_cast<Ctorrent_list_model*>(torrent_model_)->set_filter(state_list_->chosen(), {});
    return sides;
}

void Cpage_torrents::apply_filters() {
    static_cast<Ctorrent_list_model*>(torrent_model_)
        ->set_filter(state_list_->chosen(), filter_box_->text());
    // The view moves its current row off a torrent the filters hide, to a
    // neighbour that is listed, and the details pane follows; with none
    // listed it keeps the last one.
    update_lists(true);
    fit_columns(torrent_view_);
}

Cpage_torrents::~Cpage_torrents() {
    // Stops the timers and the engine's thread while every member and view still exists.
    shutdown();
    // The lists read rows_, a member, which is gone before the base class
    // deletes the children: the views and their models go first.
    delete torrent_view_;
    delete peer_view_;
    delete details_;
    delete torrent_model_;
    delete peer_model_;
}

void Cpage_torrents::initialise(const QString& file) {
    std::unique_ptr<QSettings> settings = open_settings();
    // The whole record is read before the first setter runs, so the fallbacks are the engine's own
    // starting values.
    Coptions o = read_options(*settings, *engine_);
    engine_->set_admin_port(o.admin_port);
    ask_for_location_ = o.ask_for_location;
    set_files_location(o.files_location);
    // Uses the member rather than the option's text, because set_files_location has replaced an
    // empty text by the default folder.
    engine_->set_dir(files_location_.toStdString());
    engine_->set_data_dir(engine_data_folder().toStdString());
    show_add_dialog_ = o.show_add_dialog;
    // completed_folder() takes no argument, so the new choice has to be in the member before the
    // call below.
    completed_location_ = o.completed_location;
    engine_->set_completed_dir(completed_folder().toStdString());
    set_priority(o.lower_process_priority);
    engine_->set_peer_limit(o.peer_limit);
    engine_->set_peer_port(o.peer_port);
    if (!o.public_ipa.isEmpty())
        engine_->set_public_ipa(resolve_public_ipa(o.public_ipa));
    engine_->set_seeding_ratio(o.seeding_ratio);
    show_advanced_columns_ = o.show_advanced_columns;
    show_tray_icon_ = o.show_tray_icon;
    engine_->set_tracker_port(o.tracker_port);
    apply_rate_limits(o);
    engine_->set_upload_slots(o.upload_slots);
    apply_network_options(o);
    engine_->set_encryption(o.encryption);
    // The settings above are in place before the thread starts. The file or link comes last, at
    // the end of this method; a link that meets an engine still starting up is tried again by
    // open_link_when_running.
    engine_->start_engine_thread();
    started_ = true;

    rebuild_columns();
    update_tray_icon();
    // Both timers run all the time; timerEvent decides at each tick whether the page's state calls
    // for a refresh, so showing or hiding the page needs no restart.
    visible_timer_.start(1000, this);
    tray_timer_.start(60000, this);
    open_argument(file);
}

// May be called more than once, as the destructor calls it again: started_ keeps the engine's
// thread from being stopped twice. The timers stop first, so no tick asks a stopped engine for its
// status.
void Cpage_torrents::shutdown() {
    visible_timer_.stop();
    tray_timer_.stop();
    if (started_) {
        engine_->stop_engine_thread();
        started_ = false;
    }
    tray_->hide();
}

Coptions Cpage_torrents::options() const {
    std::unique_ptr<QSettings> settings = open_settings();
    Coptions o = read_options(*settings, *engine_);
    // The stored text may be empty; the caller gets the folder really in use instead.
    o.files_location = files_location_;
    return o;
}

void Cpage_torrents::set_files_location(const QString& text) {
    files_location_ = files_location_folder(text);
    // Makes the last level only, which is enough for the default folder. If the folder exists the
    // call fails, and that result is ignored.
    QDir().mkdir(files_location_);
}

void Cpage_torrents::apply_options(const Coptions& o) {
    engine_->set_admin_port(o.admin_port);
    ask_for_location_ = o.ask_for_location;
    engine_->set_end_mode(o.end_mode);
    set_files_location(o.files_location);
    show_add_dialog_ = o.show_add_dialog;
    completed_location_ = o.completed_location;
    engine_->set_completed_dir(completed_folder().toStdString());
    set_priority(o.lower_process_priority);
    engine_->set_peer_limit(o.peer_limit);
    engine_->set_peer_port(o.peer_port);
    if (!o.public_ipa.isEmpty())
        engine_->set_public_ipa(resolve_public_ipa(o.public_ipa));
    engine_->set_seeding_ratio(o.seeding_ratio);
    show_advanced_columns_ = o.show_advanced_columns;
    show_tray_icon_ = o.show_tray_icon;
    engine_->set_tracker_port(o.tracker_port);
    apply_rate_limits(o);
    engine_->set_upload_slots(o.upload_slots);
    apply_network_options(o);
    engine_->set_encryption(o.encryption);
    // Stored after the engine has taken the values. end_mode has gone to the engine above and is
    // not among the keys written.
    std::unique_ptr<QSettings> settings = open_settings();
    write_options(*settings, o);
    rebuild_columns();
    update_tray_icon();
}

void Cpage_torrents::apply_network_options(const Coptions& o) {
    engine_->set_port_mapping(o.port_mapping);
    engine_->set_dht_port(o.dht_port);
    engine_->set_local_discovery(o.local_discovery);
    // The answer is the reason why the remote control could not be set up, and empty when there is
    // none. It is passed on as a notice and does not stop the other options from being applied.
    std::string problem =
        engine_->set_remote_control(o.rpc_port, o.rpc_bind.toStdString(), o.rpc_user.toStdString(),
                                    o.rpc_password_record.toStdString());
    if (!problem.empty())
        emit notice(tr("The remote control is off: %1").arg(QString::fromStdString(problem)));
}

void Cpage_torrents::rebuild_columns() {
    torrent_model_->set_advanced(show_advanced_columns_);
    peer_model_->set_advanced(show_advanced_columns_);
    for (QTreeView* view : {torrent_view_, peer_view_}) {
        // The cast holds because make_list gives each view a Clist_model. Arrow and widths are set
        // again since the set of columns may just have changed.
        show_sort(view, static_cast<Clist_model*>(view->model()));
        fit_columns(view);
    }
}

void Cpage_torrents::update_tray_icon() {
    if (show_tray_icon_) {
        if (!tray_->isVisible())
            tray_->show();
    } else {
        tray_->hide();
    }
}

void Cpage_torrents::show_balloon(const QString& title, const QString& text) {
    if (!tray_->isVisible())
        return;
    // Texts that are too long are left out whole, not cut: a title of 63 characters is shown, one
    // of 64 becomes empty, and likewise a text from 256 on.
    tray_->showMessage(title.size() < 64 ? title : QString(), text.size() < 256 ? text : QString(),
                       QSystemTrayIcon::Information, 10000);
}

void Cpage_torrents::refresh(int flags, bool with_peers) {
    // Peer records are read with their address strings (either family).
    if (flags & Cengine_face::with_peers)
        flags |= Cengine_face::with_peer_addresses;
    rows_.read(engine_->get_status(flags | Cengine_face::with_errors), true, with_peers);
    // Runs after each read, since only fresh rows can tell that a link opened earlier has its info
    // by now.
    place_links_with_info();
}

void Cpage_torrents::refresh_selected_peers() {
    if (const torrent_row* row = rows_.selected_row())
        rows_.read_selected_peers(engine_->get_status(
            row->info_hash, Cengine_face::with_peers | Cengine_face::with_peer_addresses));
}

void Cpage_torrents::refresh_visible() {
    // Painting is held back until rows, peers and lists agree. The steps depend on each other: the
    // selected row comes from the first read, its peers from the second, and the lists show both.
    // The signal goes out last, when everything is up to date.
    setUpdatesEnabled(false);
    // Only the selected torrent's peers are shown, so only they are asked for.
    refresh(Cengine_face::with_trackers, false);
    refresh_selected_peers();
    update_lists(true);
    setUpdatesEnabled(true);
    torrent_view_->viewport()->update();
    peer_view_->viewport()->update();
    details_->refresh();
    update_tray_tip();
    emit refreshed();
}

// The cheap refresh for a page out of sight: it requests neither trackers nor peers, leaves the
// list unsorted and does not touch the details.
void Cpage_torrents::refresh_hidden() {
    refresh(0);
    update_lists(false);
    update_tray_tip();
    emit refreshed();
}

void Cpage_torrents::update_lists(bool sort) {
    state_list_->update_counts(rows_);
    // Counted before the update, so that the columns are fitted again only when rows were added.
    // Fitting at every tick would undo the widths a user has dragged.
    int torrents_before = torrent_model_->rowCount();
    torrent_model_->update(sort);
    if (!sort)
        return;
    // A different torrent needs its peer list filled anew; the same one is only updated. If the
    // update above moved the current row, focus_changed has already filled the list and set
    // shown_selected_, and this takes the second branch.
    if (rows_.selected() != shown_selected_) {
        shown_selected_ = rows_.selected();
        peer_model_->refill();
        fit_columns(peer_view_);
    } else {
        int peers_before = peer_model_->rowCount();
        peer_model_->update();
        if (peer_model_->rowCount() > peers_before)
            fit_columns(peer_view_);
    }
    if (torrent_model_->rowCount() > torrents_before)
        fit_columns(torrent_view_);
    // The focus follows the selected torrent when the list has none yet.
    if (!torrent_view_->currentIndex().isValid() && rows_.selected() >= 0) {
        int position = torrent_model_->position(rows_.selected());
        // A selected torrent that the filters hide has a negative position, and the focus is then
        // left unset. NoUpdate moves the focus without marking the row, and focus_changed returns
        // at once because the id is already selected.
        if (position >= 0)
            torrent_view_->selectionModel()->setCurrentIndex(torrent_model_->index(position, 0),
                                                             QItemSelectionModel::NoUpdate);
    }
}

void Cpage_torrents::update_tray_tip() {
    if (!show_tray_icon_)
        return;
    tray_tip_ = QString::fromStdString(rows_.tray_tip());
    tray_->setToolTip(tray_tip_);
}

void Cpage_torrents::focus_changed(int row_id) {
    // Ends the loop with update_lists, which may itself set the current row to the selected
    // torrent.
    if (row_id == rows_.selected())
        return;
    rows_.select(row_id);
    shown_selected_ = rows_.selected();
    // Fetched now, so that the new torrent's peers do not wait for the next tick, up to a second
    // away. The peers must be read before refill and the details use them.
    refresh_selected_peers();
    peer_model_->refill();
    fit_columns(peer_view_);
    details_->refresh();
}

void Cpage_torrents::timerEvent(QTimerEvent* event) {
    if (event->timerId() == visible_timer_.timerId()) {
        // Qt counts a minimised window as visible, so neither timer refreshes then.
        if (isVisible() && !window()->isMinimized())
            refresh_visible();
    } else if (event->timerId() == tray_timer_.timerId()) {
        // Also true while another tab covers the page: the tray tip still moves on, once a minute
        // instead of once a second.
        if (!isVisible() && show_tray_icon_)
            refresh_hidden();
    } else {
        QWidget::timerEvent(event);
    }
}

void Cpage_torrents::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Accepted without any action, so that the key does not travel on to the parent widget.
        event->accept();
        return;
    case Qt::Key_Escape:
    case Qt::Key_Cancel:
        event->accept();
        // Hides the window only when the tray icon is there to bring it back; otherwise the key is
        // swallowed with no effect.
        if (show_tray_icon_)
            emit hide_window();
        return;
    }
    QWidget::keyPressEvent(event);
}
