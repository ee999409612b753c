// Removing torrents (asked first), selecting them, and the shortcuts of the
// torrent list.
#include <QAction>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLineEdit>
#include <QSettings>
#include <QTreeView>

#include "foundation/text.h"
#include "front_end/dlg_remove.h"
#include "front_end/engine_face.h"
#include "front_end/list_models.h"
#include "front_end/page_torrents.h"
#include "front_end/state_list.h"

void Cpage_torrents::add_shortcuts() {
    actions_.open->setShortcut(QKeySequence::Open);
    actions_.make->setShortcut(QKeySequence::New);
    actions_.start->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    actions_.stop->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    // Del and Shift+Del act on the lists only: in a text field they edit text.
    actions_.close->setShortcut(QKeySequence::Delete);
    actions_.remove->setShortcut(QKeySequence(QStringLiteral("Shift+Del")));
    for (QAction* a : {actions_.close, actions_.remove}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }
    if (!confirm_remove)
        confirm_remove = [this](const QStringList& names, bool with_data, bool& dont_ask) {
            return ask_remove(this, names, with_data, dont_ask);
        };
}

void Cpage_torrents::remove_selected(bool with_data) {
    std::vector<std::string> hashes;
    QStringList names;
    for (int id : selected_row_ids()) {
        if (const torrent_row* row = rows_.find(id)) {
            hashes.push_back(row->info_hash);
            names << QString::fromStdString(row->name.empty() ? hex_encode(row->info_hash)
                                                              : row->name);
        }
    }
    if (hashes.empty())
        return;
    std::unique_ptr<QSettings> settings = open_settings();
    QString key = QStringLiteral("Options/confirm_remove");
    if (settings->value(key, 1).toInt() != 0) {
        bool dont_ask = false;
        if (!confirm_remove || !confirm_remove(names, with_data, dont_ask))
            return;
        if (dont_ask)
            settings->setValue(key, 0);
    }
    for (const std::string& h : hashes)
        engine_->close_torrent(h, with_data);
}

void Cpage_torrents::select_all() {
    torrent_view_->setFocus();
    torrent_view_->selectAll();
}

bool Cpage_torrents::select_torrent(const std::string& info_hash) {
    for (auto& [id, row] : rows_.rows()) {
        if (row.info_hash != info_hash)
            continue;
        int position = torrent_model_->position(id);
        if (position < 0 &&
            (state_list_->chosen() != state_filter::all || !filter_box_->text().isEmpty())) {
            // A torrent the filters hide is shown by clearing them.
            filter_box_->clear();
            state_list_->choose(state_filter::all);
            position = torrent_model_->position(id);
        }
        if (position < 0)
            return false;
        QModelIndex index = torrent_model_->index(position, 0);
        torrent_view_->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        torrent_view_->scrollTo(index);
        return true;
    }
    return false;
}

void Cpage_torrents::tell_add_result(int result, const QString& name,
                                     const std::string& info_hash) {
    // 0 added, 3 the engine is starting (offered again).
    if (result == 1) {
        emit notice(tr("Not opened: %1: the engine refused its metainfo.").arg(name));
    } else if (result == 2) {
        // The row may not be listed yet when the torrent came moments ago.
        if (!select_torrent(info_hash)) {
            refresh(0, false);
            update_lists(false);
            select_torrent(info_hash);
        }
        emit notice(tr("%1 is already open.").arg(name));
    } else if (result != 0 && result != 3) {
        emit notice(tr("Not opened: %1: the engine cannot take it now.").arg(name));
    }
}
