// The add dialog's part in opening torrents and links, and "Set location...":
// where the data goes, which files are fetched, whether the torrent starts,
// and moving the data of a torrent later.
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <QTimer>
#include <memory>

#include "front_end/dlg_add_torrent.h"
#include "front_end/engine_face.h"
#include "front_end/page_torrents.h"
#include "torrent/torrent.h"

QString Cpage_torrents::completed_folder() const {
    return completed_location_.isEmpty() ? files_location_ : completed_location_;
}

// Holding Shift brings up the dialog even when the option is off.
bool Cpage_torrents::add_dialog_wanted() const {
    return show_add_dialog_ || (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
}

// With files location /d, the name x goes to /d/Incompletes/x; a chosen folder /e gives /e/x.
QString Cpage_torrents::add_destination(const QString& folder, const QString& name) const {
    // The files location itself: the data waits in Incompletes until it is
    // complete, then moves there.
    if (folder.isEmpty() || folder == files_location_)
        return files_location_ + QStringLiteral("/Incompletes/") + name;
    return folder + QLatin1Char('/') + name;
}

// A null summary means only the name and info hash are known. The call blocks until the dialog
// closes, and choice is written only when the result is true.
bool Cpage_torrents::default_ask_add(const Ctorrent_summary* summary, const QString& name,
                                     const std::string& info_hash, const QString& folder,
                                     Cadd_choice& choice) {
    window()->raise();
    window()->activateWindow();
    std::unique_ptr<Cdlg_add_torrent> dialog =
        summary ? std::make_unique<Cdlg_add_torrent>(*summary, folder, this)
                : std::make_unique<Cdlg_add_torrent>(name, info_hash, folder, this);
    if (dialog->exec() != QDialog::Accepted)
        return false;
    choice = dialog->choice();
    return true;
}

// Waits for the engine to know the torrent before applying anything. With tries at 3 it looks at
// once and then about 100 and 200 ms later, and gives up if the status is still empty; with 0 it
// applies the choice without looking.
void Cpage_torrents::apply_add_choice(const std::string& info_hash, const Cadd_choice& choice,
                                      int tries) {
    if (tries > 0 && engine_->get_status(info_hash, 0).empty()) {
        // The lambda holds copies because the caller's references may be gone when it runs. The
        // page is the timer's context, so destroying the page drops the call.
        if (tries > 1)
            QTimer::singleShot(100, this, [this, info_hash, choice, tries] {
                apply_add_choice(info_hash, choice, tries - 1);
            });
        return;
    }
    for (const std::string& path : choice.skipped)
        engine_->set_file_priority(info_hash, path, skip_priority);
    if (!choice.start)
        engine_->pause_torrent(info_hash);
    if (choice.dont_show_again && show_add_dialog_) {
        Coptions o = options();
        o.show_add_dialog = false;
        apply_options(o);
    }
}

// Moves the data of links to their chosen folders once their metadata has arrived. An entry stays
// in link_folders_ while its row is still getting metadata; otherwise it is removed, after one
// move request if the row exists.
void Cpage_torrents::place_links_with_info() {
    for (auto i = link_folders_.begin(); i != link_folders_.end();) {
        const torrent_row* row = nullptr;
        for (const auto& [id, r] : rows_.rows())
            if (r.info_hash == i->first)
                row = &r;
        if (row && row->getting_metadata) {
            ++i;
            continue;
        }
        // Its info is in (or it is gone): little or nothing is written yet,
        // so the move is a rename at most.
        if (row) {
            std::string problem;
            engine_->move_torrent(i->first, i->second.toStdString(), problem);
        }
        // Erasing invalidates the iterator, so the loop goes on from the one returned; this is why
        // its header has no increment.
        i = link_folders_.erase(i);
    }
}

// True means the engine accepted the move, not that the data has arrived. A refusal goes to
// show_problem when that is set, else to a message box.
bool Cpage_torrents::move_data(const std::string& info_hash, const QString& folder) {
    std::string problem;
    int result = engine_->move_torrent(info_hash, folder.toStdString(), problem);
    if (result != 0) {
        QString text = tr("The data was not moved: %1").arg(QString::fromStdString(problem));
        if (show_problem)
            show_problem(text);
        else
            QMessageBox::warning(this, tr("Set location"), text);
        return false;
    }
    // The engine moves it on a worker thread; the window follows its progress.
    auto* progress =
        new QProgressDialog(tr("Moving the data to %1").arg(folder), QString(), 0, 1000, this);
    progress->setObjectName(QStringLiteral("move_progress"));
    // Closing deletes the window and with it the timer, its child, so the polling ends too.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setMinimumDuration(500);
    // Reaching 1000 does not close the window; a nonzero answer from move_progress does.
    progress->setAutoClose(false);
    auto* timer = new QTimer(progress);
    connect(timer, &QTimer::timeout, progress, [this, progress, info_hash] {
        int64_t done = 0;
        int64_t total = 0;
        if (engine_->move_progress(info_hash, done, total) != 0) {
            progress->close();
            return;
        }
        // The bar counts in thousandths: 300 of 1200 bytes gives 250. The check avoids dividing by
        // zero while the total is 0.
        if (total > 0)
            progress->setValue(static_cast<int>(done * 1000 / total));
    });
    timer->start(200);
    return true;
}

void Cpage_torrents::command_set_location() {
    const torrent_row* row = focused_row();
    if (!row)
        return;
    // Copied before the folder dialog opens: events still run while it is up, so the rows can
    // change and row may no longer be valid afterwards.
    std::string hash = row->info_hash;
    QString start = completed_folder();
    QString folder = ask_move_folder
                         ? ask_move_folder(start)
                         : QFileDialog::getExistingDirectory(this, tr("Set location"), start);
    // An empty folder means the choice was cancelled.
    if (!folder.isEmpty())
        move_data(hash, folder);
}
