// The commands of the torrents page: context menu and toolbar actions,
// opening .torrent files, drops and the clipboard.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <set>

#include "foundation/bencode.h"
#include "foundation/buffer.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "front_end/app_icon.h"
#include "front_end/dlg_rate_limits.h"
#include "front_end/engine_face.h"
#include "front_end/fetch_torrent.h"
#include "front_end/list_models.h"
#include "front_end/open_refusal.h"
#include "front_end/page_torrents.h"
#include "tracker/tracker_url.h"

namespace {

// Dropped files up to this size are taken as .torrent files; larger ones and
// folders are offered to the make-torrent dialog.
constexpr qint64 largest_torrent_drop = 524288;

} // namespace

void Cpage_torrents::make_actions() {
    // Builds one action owned by the page. The callers mark their texts with QT_TR_NOOP so that
    // the translation tools find them; the translation itself happens here through tr, so actions
    // keep the language in force when they were made.
    auto make = [this](const char* text, const char* tip, const char* icon, int fallback,
                       void (Cpage_torrents::*handler)()) {
        auto* a = new QAction(tr(text), this);
        if (tip)
            a->setToolTip(tr(tip));
        if (icon)
            a->setIcon(theme_icon(icon, fallback));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    Cactions& a = actions_;
    a.open = make(QT_TR_NOOP("Open..."), QT_TR_NOOP("Open torrent"), "document-open",
                  QStyle::SP_DialogOpenButton, &Cpage_torrents::command_open);
    a.close = make(QT_TR_NOOP("&Remove"), QT_TR_NOOP("Remove torrent (the data stays)"),
                   "list-remove", QStyle::SP_DialogDiscardButton, &Cpage_torrents::command_close);
    a.explore = make(QT_TR_NOOP("Explore"), QT_TR_NOOP("Explore"), "folder-open",
                     QStyle::SP_DirOpenIcon, &Cpage_torrents::command_explore);
    a.start = make(QT_TR_NOOP("Start"), QT_TR_NOOP("Resume Transfer"), "media-playback-start",
                   QStyle::SP_MediaPlay, &Cpage_torrents::command_start);
    a.stop = make(QT_TR_NOOP("Stop"), QT_TR_NOOP("Pause Transfer"), "media-playback-pause",
                  QStyle::SP_MediaPause, &Cpage_torrents::command_stop);
    // A null tip or icon is left out, and the fallback 0 is then not used. Qt shows the action's
    // own text as the tip when none is set.
    a.copy_url =
        make(QT_TR_NOOP("Copy URL"), nullptr, nullptr, 0, &Cpage_torrents::command_copy_url);
    a.paste_url = make(QT_TR_NOOP("Paste URL"), QT_TR_NOOP("Paste URL"), "edit-paste",
                       QStyle::SP_DialogApplyButton, &Cpage_torrents::command_paste_url);
    a.files = make(QT_TR_NOOP("Files..."), nullptr, nullptr, 0, &Cpage_torrents::command_files);
    a.trackers = make(QT_TR_NOOP("Tracker accounts..."), QT_TR_NOOP("Tracker accounts"),
                      "network-server", QStyle::SP_DriveNetIcon, &Cpage_torrents::command_trackers);
    a.announce = make(QT_TR_NOOP("&Announce"), QT_TR_NOOP("Announce"), "view-refresh",
                      QStyle::SP_BrowserReload, &Cpage_torrents::command_announce);
    a.explore_tracker = make(QT_TR_NOOP("Explore Tracker"), nullptr, nullptr, 0,
                             &Cpage_torrents::command_explore_tracker);
    a.make = make(QT_TR_NOOP("Make..."), QT_TR_NOOP("Make torrent"), "document-new",
                  QStyle::SP_FileIcon, &Cpage_torrents::command_make);
    a.remove =
        make(QT_TR_NOOP("Remove and &delete data"), QT_TR_NOOP("Remove torrent and delete data"),
             "edit-delete", QStyle::SP_TrashIcon, &Cpage_torrents::command_delete);
    a.copy_hash =
        make(QT_TR_NOOP("Copy Hash"), nullptr, nullptr, 0, &Cpage_torrents::command_copy_hash);
    a.copy_announce_url = make(QT_TR_NOOP("Copy Announce URL"), QT_TR_NOOP("Copy Anounce URL"),
                               nullptr, 0, &Cpage_torrents::command_copy_announce_url);
    a.rate_limits = make(QT_TR_NOOP("Rate limits..."), nullptr, nullptr, 0,
                         &Cpage_torrents::command_rate_limits);
    a.set_location = make(QT_TR_NOOP("Set location..."), nullptr, nullptr, 0,
                          &Cpage_torrents::command_set_location);
}

// Uses the pointers in actions_, so make_actions has to run first. The menus do not take ownership
// of these actions: the page stays their parent.
void Cpage_torrents::make_menu() {
    menu_ = new QMenu(this);
    QMenu* torrent = menu_->addMenu(tr("&Torrent"));
    torrent->addAction(actions_.explore);
    torrent->addAction(actions_.explore_tracker);
    torrent->addAction(actions_.files);
    torrent->addAction(actions_.rate_limits);
    torrent->addAction(actions_.set_location);
    torrent->addSeparator();
    torrent->addAction(actions_.announce);
    torrent->addAction(actions_.start);
    torrent->addAction(actions_.stop);
    torrent->addSeparator();
    QMenu* clipboard = torrent->addMenu(tr("Clipboard"));
    clipboard->addAction(actions_.copy_announce_url);
    clipboard->addAction(actions_.copy_hash);
    clipboard->addAction(actions_.copy_url);
    clipboard->addAction(actions_.paste_url);
    torrent->addAction(actions_.open);
    torrent->addAction(actions_.close);
    torrent->addAction(actions_.remove);
    torrent->addAction(actions_.make);
}

void Cpage_torrents::contextMenuEvent(QContextMenuEvent* event) {
    QPoint at = event->globalPos();
    // A menu opened from the keyboard has no useful mouse position, so it appears near the page's
    // top left corner.
    if (event->reason() == QContextMenuEvent::Keyboard)
        at = mapToGlobal(QPoint(5, 5));
    // exec runs its own event loop until the menu closes, so the rows may be refreshed meanwhile.
    // The commands therefore look up their row when they are triggered.
    menu_->exec(at);
    event->accept();
}

// Returns ids rather than row pointers, since an id stays harmless when its torrent goes:
// rows_.find then gives null.
std::vector<int> Cpage_torrents::selected_row_ids() const {
    QModelIndexList selected = torrent_view_->selectionModel()->selectedRows();
    // The selection model lists rows in no promised order. Sorting by view position makes commands
    // act from top to bottom as the user sees the list.
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<int> ids;
    for (const QModelIndex& i : selected)
        ids.push_back(i.data(Clist_model::row_id_role).toInt());
    return ids;
}

// Row ids start at 0, so -1 matches no row and focused_row gives null when nothing is focused.
int Cpage_torrents::focused_row_id() const {
    QModelIndex current = torrent_view_->currentIndex();
    return current.isValid() ? current.data(Clist_model::row_id_role).toInt() : -1;
}

// The pointer leads into the map of rows_ and is good only until a read drops that torrent. Copy
// what is needed before any wait, as command_rate_limits does.
const torrent_row* Cpage_torrents::focused_row() const {
    return rows_.find(focused_row_id());
}

// The ids are gathered before the first call, and each is looked up again just before its turn, so
// a torrent that went in between is skipped. `act` receives the row's own hash string by reference
// and must copy it to keep it longer.
void Cpage_torrents::for_selected(const std::function<void(const std::string&)>& act) {
    for (int id : selected_row_ids())
        if (const torrent_row* row = rows_.find(id))
            act(row->info_hash);
}

void Cpage_torrents::set_clipboard_text(const std::string& text) {
    // An empty text leaves the clipboard's present content alone.
    if (!text.empty())
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void Cpage_torrents::command_open() {
    QString path =
        QFileDialog::getOpenFileName(this, QString(), files_location_, tr("Torrents (*.torrent)"));
    // An empty path means that the user cancelled.
    if (!path.isEmpty())
        open_torrent(path, ask_for_location_);
}

void Cpage_torrents::command_close() {
    remove_selected(false);
}

void Cpage_torrents::command_delete() {
    remove_selected(true);
}

void Cpage_torrents::command_start() {
    // Works on the whole selection, unlike the commands built on focused_row, which take the one
    // current row even when several are selected.
    for_selected([this](const std::string& h) { engine_->unpause_torrent(h); });
}

void Cpage_torrents::command_stop() {
    for_selected([this](const std::string& h) { engine_->pause_torrent(h); });
}

void Cpage_torrents::command_explore() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(files_location_));
}

void Cpage_torrents::command_copy_url() {
    if (const torrent_row* row = focused_row())
        set_clipboard_text(engine_->get_link(row->info_hash));
}

void Cpage_torrents::command_paste_url() {
    QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        open_link(text);
}

void Cpage_torrents::command_files() {
    // The dialog openers are callbacks set from outside the page; while one is unset, its command
    // does nothing.
    if (const torrent_row* row = focused_row(); row && open_files_dialog)
        open_files_dialog(row->info_hash);
}

void Cpage_torrents::command_trackers() {
    if (open_trackers_dialog)
        open_trackers_dialog();
}

void Cpage_torrents::command_rate_limits() {
    const torrent_row* row = focused_row();
    int upload = 0;
    int download = 0;
    // A nonzero answer from the engine means there are no limits to show, so no dialog opens.
    if (!row || engine_->torrent_rate_limits(row->info_hash, upload, download))
        return;
    // The hash and name are copied because the dialog outlives this call, and a refresh may erase
    // the row before the user answers. If the torrent is gone by then, the engine still gets a
    // valid string.
    std::string hash = row->info_hash;
    QString name = QString::fromStdString(row->name);
    auto* dialog = new Cdlg_rate_limits(this, name, upload, download);
    // open() returns at once and nothing here keeps the pointer, so the dialog has to delete
    // itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &Cdlg_rate_limits::limits_chosen, this,
            [this, hash](int up, int down) { engine_->set_torrent_rate_limits(hash, up, down); });
    dialog->open();
}

void Cpage_torrents::command_announce() {
    if (const torrent_row* row = focused_row())
        engine_->announce(row->info_hash);
}

void Cpage_torrents::command_explore_tracker() {
    const torrent_row* row = focused_row();
    if (!row || row->trackers.empty())
        return;
    // Only the first tracker is used, and only its host: the announce URL's scheme, port and path
    // are dropped.
    Ctracker_url url(row->trackers.front());
    if (!url.host.empty())
        QDesktopServices::openUrl(
            QUrl(QStringLiteral("http://") + QString::fromStdString(url.host)));
}

void Cpage_torrents::command_make() {
    if (open_make_dialog)
        open_make_dialog({});
}

void Cpage_torrents::command_copy_hash() {
    // The row holds the hash as raw bytes; in hex, a 20-byte SHA-1 becomes 40 characters.
    if (const torrent_row* row = focused_row())
        set_clipboard_text(hex_encode(row->info_hash));
}

void Cpage_torrents::command_copy_announce_url() {
    if (const torrent_row* row = focused_row(); row && !row->trackers.empty())
        set_clipboard_text(row->trackers.front());
}

// Gives the full path for the torrent's data, or an empty string when the user cancels. A single
// file is named in a save dialog: start "/data" and name "a.iso" suggest "/data/a.iso". For
// several files the user picks the parent folder and the name is added: "/data" and "album" give
// "/data/album".
QString Cpage_torrents::default_ask_destination(const Ctorrent_summary& summary,
                                                const QString& start) {
    QString name = QString::fromStdString(summary.name);
    if (summary.files.size() == 1) {
        QString suggested = start.isEmpty() ? name : start + QLatin1Char('/') + name;
        // Without the overwrite question, a file that is already there can be picked as the
        // destination.
        return QFileDialog::getSaveFileName(this, QString(), suggested, tr("All files (*)"),
                                            nullptr, QFileDialog::DontConfirmOverwrite);
    }
    QString folder = QFileDialog::getExistingDirectory(this, name, start);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

// The overload with an error code does not throw: a path that is missing or cannot be examined
// simply gives false. Symbolic links are followed, so a link to a regular file passes.
bool is_regular_file(const QString& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path.toStdString()), error);
}

namespace {

// add_torrent's answer while the engine has not started its loop yet.
constexpr int engine_starting = 3;

} // namespace

// Checks the file, keeps a copy, settles the destination and hands the bytes to the engine.
// Returns -1 when the file is refused or the user cancels, and otherwise the engine's own answer,
// where 0 is success.
int Cpage_torrents::open_torrent(const QString& path, bool ask) {
    // Only a regular file is read: a named pipe or a device would hold the
    // window until something writes to it, or never end.
    if (!is_regular_file(path)) {
        emit notice(tr("Not opened: %1 is not a file.").arg(path));
        return -1;
    }
    Cbuffer bytes;
    bytes.read_file(path.toStdString());
    Ctorrent_summary summary;
    summary.read(Cbencode_value(bytes));
    if (!summary.check()) {
        emit notice(
            tr("Not opened: %1: %2.")
                .arg(QFileInfo(path).fileName(), torrent_refusal(Cbencode_value(bytes), summary)));
        return -1;
    }
    QString name = QString::fromStdString(summary.name);
    if (!files_location_.isEmpty()) {
        // The folder is made first, since the write does not go ahead without it. With no files
        // location set there is nowhere to keep a copy and the step is skipped.
        QString folder = files_location_ + QStringLiteral("/Torrents");
        QDir().mkpath(folder);
        bytes.write_file_atomic(
            (folder + QLatin1Char('/') + name + QStringLiteral(".torrent")).toStdString());
    }
    QString destination;
    // The info hash is the SHA-1 of the encoded "info" value. It is worked out before the dialogs
    // because ask_add takes it, and apply_add_choice later uses it to find the torrent.
    std::string info_hash = compute_sha1(Cbencode_value(bytes).find("info").encode().view());
    Cadd_choice choice;
    bool chosen = false;
    // Three ways to a destination: ask for a path when there is no files location or the caller
    // wants it; otherwise the add dialog, if it is wanted and set; otherwise the Incompletes
    // folder without a question.
    if (files_location_.isEmpty() || ask) {
        window()->raise();
        window()->activateWindow();
        destination = ask_destination ? ask_destination(summary, files_location_) : QString();
        // Empty when the user cancelled, and also when no ask_destination callback is set.
        if (destination.isEmpty())
            return -1;
    } else if (add_dialog_wanted() && ask_add) {
        if (!ask_add(&summary, name, info_hash, files_location_, choice))
            return -1;
        // Only the add dialog fills `choice`; this flag keeps the untouched defaults from being
        // applied on the other two ways.
        chosen = true;
        destination = add_destination(choice.folder, name);
    } else {
        destination = files_location_ + QStringLiteral("/Incompletes/") + name;
    }
    // Override cursors are stacked, so each one set needs its restore. No return may slip in
    // between here and restoreOverrideCursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int result = engine_->add_torrent(bytes, destination.toStdString());
    // While the engine is still starting, the add is repeated every 100 ms for up to 300 tries,
    // about 30 seconds.
    if (result == 0)
        show_balloon(tr("Opened"), name);
    else if (result == engine_starting)
        add_when_running(bytes, destination.toStdString(), name, 300);
    // The choices made in the dialog follow the same wait: 300 tries while the engine starts, 0
    // when the torrent is already in.
    if (chosen && (result == 0 || result == engine_starting))
        apply_add_choice(info_hash, choice, result == engine_starting ? 300 : 0);
    QApplication::restoreOverrideCursor();
    tell_add_result(result, name, metainfo_info_hash(Cbencode_value(bytes)));
    // While the engine starts, the caller gets 3 even if a later try succeeds.
    return result;
}

void Cpage_torrents::add_when_running(const Cbuffer& bytes, const std::string& destination,
                                      const QString& name, int tries) {
    // Everything is captured by value because the caller's variables are gone when the timer
    // fires. With the page as context, the timer is dropped if the page is destroyed first. Each
    // try that still meets a starting engine sets up the next with one fewer left, and the call
    // with tries 1 is the last; any other answer ends the chain.
    QTimer::singleShot(100, this, [this, bytes, destination, name, tries] {
        int result = engine_->add_torrent(bytes, destination);
        if (result == 0)
            show_balloon(tr("Opened"), name);
        else if (result == engine_starting && tries > 1)
            add_when_running(bytes, destination, name, tries - 1);
    });
}

void Cpage_torrents::fetch_torrent(const QString& url) {
    // Text that is_link_text recognises goes straight to open_link; the rest is fetched as a web
    // address, where fromUserInput adds a missing scheme.
    if (is_link_text(url))
        open_link(url);
    else
        fetcher_->fetch(QUrl::fromUserInput(url.trimmed()));
}

Ctorrent_fetcher* Cpage_torrents::fetcher() const {
    return fetcher_;
}

// Looks only at the kind of data, not its content. Without this acceptance Qt would send no drop
// event; the sorting waits until dropEvent.
void Cpage_torrents::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText())
        event->acceptProposedAction();
}

void Cpage_torrents::dropEvent(QDropEvent* event) {
    QStringList paths;
    QStringList links;
    const QMimeData* mime = event->mimeData();
    // Local files and links are told apart here; a URL that is neither is ignored. Full encoding
    // keeps special characters in a link percent-encoded.
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile());
        else if (is_link_text(url.toString()))
            links.push_back(url.toString(QUrl::FullyEncoded));
    }
    // Text dropped from a browser or an editor: the links among its lines.
    if (mime->urls().isEmpty() && mime->hasText())
        for (const QString& line : mime->text().split(QLatin1Char('\n')))
            if (is_link_text(line))
                links.push_back(line.trimmed());
    event->acceptProposedAction();
    // The program the files come from waits until the drop is answered, and
    // a drop may lead to dialogs (the location, the make-torrent window):
    // they run once this event has returned.
    QTimer::singleShot(0, this, [this, paths, links] {
        // The lists were captured as copies, since the mime data belongs to the drag and may be
        // gone by now.
        drop_links(links);
        drop_paths(paths);
    });
}

void Cpage_torrents::drop_paths(const QStringList& paths) {
    // The set removes repeated paths and sorts them, so that one dialog gets all of them in a
    // steady order.
    std::set<QString> to_make;
    for (const QString& path : paths) {
        QFileInfo info(path);
        if (!info.exists())
            continue;
        // A file of exactly 524288 bytes is still opened as a torrent; one byte more and it goes
        // to the make-torrent dialog.
        if (info.isDir() || info.size() > largest_torrent_drop)
            to_make.insert(info.absoluteFilePath());
        else
            open_torrent(path, ask_for_location_);
    }
    if (!to_make.empty() && open_make_dialog)
        open_make_dialog(QStringList(to_make.begin(), to_make.end()));
}
