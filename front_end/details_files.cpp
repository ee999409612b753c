/*
 * Shows the selected torrent's files as a tree and lets the user open them, open their folder or
 * change their priority. update_tab keeps the engine pointer and the current info hash, and
 * read_files turns the engine's status into rows_ and hands them to the model. The menu actions
 * work on the tree's current or selected items, with paths built from the storage name in rows_.
 */
#include "front_end/details_files.h"

#include <QAction>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMenu>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "front_end/engine_face.h"
#include "front_end/file_tree_model.h"
#include "front_end/progress_delegate.h"
#include "front_end/torrent_rows.h"

Cdetails_files::Cdetails_files(QWidget* parent) : Cdetails_tab(parent) {
    model_ = new Cfile_tree_model(this);
    // The model reaches the engine through this callback. Until the first update_tab there is no
    // engine, and without a selected torrent there is no hash, so a change is then ignored.
    model_->set_file_priority = [this](const std::string& name, int priority) {
        if (engine_ && !info_hash_.empty())
            engine_->set_file_priority(info_hash_, name, priority);
    };
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("file_tree"));
    tree_->setModel(model_);
    tree_->setUniformRowHeights(true);
    tree_->setAllColumnsShowFocus(true);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->header()->setStretchLastSection(false);
    tree_->setItemDelegateForColumn(int(file_tree_column::percent), new Cprogress_delegate(tree_));

    open_ = new QAction(tr("Open"), this);
    explore_ = new QAction(tr("Open containing folder"), this);
    connect(open_, &QAction::triggered, this, &Cdetails_files::open_focused);
    connect(explore_, &QAction::triggered, this, &Cdetails_files::explore_focused);
    menu_ = new QMenu(this);
    menu_->addAction(open_);
    menu_->addAction(explore_);
    QMenu* priorities = menu_->addMenu(tr("Priority"));
    for (file_priority p :
         {file_priority::high, file_priority::normal, file_priority::low, file_priority::skip}) {
        QAction* a = priorities->addAction(Cfile_tree_model::priority_text(p));
        connect(a, &QAction::triggered, this, [this, p] { set_selected_priority(p); });
        // The enum's value is the index, so priority_ must have room for each of these four
        // values.
        priority_[static_cast<int>(p)] = a;
    }
    connect(tree_, &QTreeView::customContextMenuRequested, this, [this](const QPoint& at) {
        // The actions use the current item, so without one there is no menu.
        if (tree_->currentIndex().isValid())
            menu_->popup(tree_->viewport()->mapToGlobal(at));
    });
    // A double click opens a file; on a folder it folds or unfolds.
    connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex& item) {
        if (!model_->is_folder(item))
            open_focused();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);
}

Cdetails_files::~Cdetails_files() {
    // The tree reads the model, which reads nothing of ours but the engine
    // pointer: both go before the members.
    delete tree_;
    // Deleting a child takes it off its parent's list, so the QWidget destructor does not delete
    // it a second time.
    delete model_;
}

void Cdetails_files::update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) {
    // Kept even while the tab is hidden. The pointer is not owned, and the actions use it between
    // updates, so the engine must outlive its use here.
    engine_ = &engine;
    if (!shown)
        return;
    const torrent_row* selected = rows.selected_row();
    if (!selected) {
        info_hash_.clear();
        rows_ = Cfile_rows();
        model_->clear();
        return;
    }
    // The old rows go before the new read: if that read fails, the tree is empty instead of
    // showing one torrent's files under another's hash, where a priority change would reach the
    // wrong torrent.
    if (selected->info_hash != info_hash_) {
        info_hash_ = selected->info_hash;
        rows_ = Cfile_rows();
        model_->clear();
    }
    read_files();
}

void Cdetails_files::read_files() {
    if (!engine_ || info_hash_.empty() ||
        !rows_.read(engine_->get_status(info_hash_, Cengine_face::with_files)))
        return;
    // Expanding on each update would undo the user's folding, so it happens only when show_rows
    // returns true.
    if (!model_->show_rows(rows_))
        return;
    tree_->expandAll();
    for (int c = 0; c < model_->columnCount(); c++)
        tree_->resizeColumnToContents(c);
    int percent = int(file_tree_column::percent);
    // Fitting to the contents could leave the percent column too narrow for its progress bar, so
    // it gets at least 72 pixels.
    tree_->setColumnWidth(percent, std::max(tree_->columnWidth(percent), 72));
}

void Cdetails_files::set_selected_priority(file_priority priority) {
    // Gives one index for each selected row, not one for each cell. With nothing selected, the
    // current item stands in.
    QModelIndexList items = tree_->selectionModel()->selectedRows();
    if (items.isEmpty() && tree_->currentIndex().isValid())
        items << tree_->currentIndex();
    model_->set_priority(items, engine_priority_of(priority));
    // Read again at once, so the tree need not wait for the next update to show the engine's new
    // priorities.
    read_files();
}

void Cdetails_files::open_focused() {
    QModelIndex item = tree_->currentIndex();
    if (item.isValid())
        shell_open(file_shell_path(rows_.storage_name(), model_->item_path(item)));
}

void Cdetails_files::explore_focused() {
    QModelIndex item = tree_->currentIndex();
    // Without a current item the path is empty, and the storage name alone decides the folder.
    std::string folder =
        file_explore_path(rows_.storage_name(), item.isValid() ? model_->item_path(item) : "");
    if (!folder.empty())
        shell_open(folder);
}

void Cdetails_files::shell_open(const std::string& path) {
    // Failures (no handler, a missing file) are the desktop's to show.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}
