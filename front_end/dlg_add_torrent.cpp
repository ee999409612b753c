/*
 * Asks where to save a new torrent, which of its files to take and whether to start it. There are
 * two forms: one with a tree of files from a summary, and one for a link whose files are not known
 * yet. Both constructors call build first, since it creates the layout into which they insert
 * their own widget. fill_tree records the file items in files_, and selected_size and choice()
 * read the check boxes from there, so the tree itself holds the user's selection until the caller
 * collects it.
 */
#include "front_end/dlg_add_torrent.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStorageInfo>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>

#include "foundation/text.h"

namespace {

// Data kept on file items only; folder items have neither role.
constexpr int path_role = Qt::UserRole;
constexpr int size_role = Qt::UserRole + 1;

// The folder itself when it exists, else its nearest existing parent.
QString existing_folder(QString path) {
    // With only /data existing, /data/new/show is cut to /data/new and then to /data. A path with
    // no slash left, or only a leading one, becomes the root, which ends the loop.
    while (!path.isEmpty() && !QDir(path).exists()) {
        int slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
    // Only an empty argument gets here empty, and the home folder stands in for it.
    return path.isEmpty() ? QDir::homePath() : path;
}

} // namespace

QString size_with_units(int64_t bytes) {
    // Binary units with one decimal: 1536 becomes 1.5 KiB, written in the user's locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}

Cdlg_add_torrent::Cdlg_add_torrent(const Ctorrent_summary& summary, const QString& folder,
                                   QWidget* parent)
    : QDialog(parent) {
    build(QString::fromStdString(summary.name), folder);
    tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("add_files"));
    tree->setColumnCount(2);
    tree->setHeaderLabels({tr("Name"), tr("Size")});
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setStretchLastSection(false);
    fill_tree(summary);
    // Index 1 is between the form and the line with the selected size.
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, tree, 1);
    // A folder's check changes every item below it, one signal each: the
    // total is counted once they are all in.
    connect(tree, &QTreeWidget::itemChanged, this, [this] {
        if (update_pending_)
            return;
        update_pending_ = true;
        // Runs when control is back in the event loop, after the whole burst of signals. With this
        // as context it is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this] {
            update_pending_ = false;
            update_selected();
        });
    });
    // Filling the tree emitted nothing that would have counted the first total.
    update_selected();
    resize(560, 460);
}

// For a link no file items exist, so files_ stays empty and choice() reports no skipped files.
Cdlg_add_torrent::Cdlg_add_torrent(const QString& name, const std::string& info_hash,
                                   const QString& folder, QWidget* parent)
    : QDialog(parent) {
    QString hash = QString::fromStdString(hex_encode(info_hash));
    // A link need not carry a name; the hash in hex then serves as the title.
    build(name.isEmpty() ? hash : name, folder);
    auto* about = new QLabel(tr("Info hash: %1\nThe list of files comes from the peers once the "
                                "torrent is added; choose which to download then, under Files.")
                                 .arg(hash),
                             this);
    about->setObjectName(QStringLiteral("add_link_note"));
    about->setWordWrap(true);
    about->setTextInteractionFlags(Qt::TextSelectableByMouse);
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, about);
    selected_label->hide();
}

void Cdlg_add_torrent::build(const QString& title, const QString& folder) {
    setObjectName(QStringLiteral("Cdlg_add_torrent"));
    setWindowTitle(tr("Add %1").arg(title));
    location_edit = new QLineEdit(folder, this);
    location_edit->setObjectName(QStringLiteral("add_location"));
    browse_button = new QPushButton(tr("Browse..."), this);
    free_space_label = new QLabel(this);
    free_space_label->setObjectName(QStringLiteral("add_free_space"));
    selected_label = new QLabel(this);
    selected_label->setObjectName(QStringLiteral("add_selected"));
    start_box = new QCheckBox(tr("Start torrent"), this);
    start_box->setChecked(true);
    dont_show_box = new QCheckBox(tr("Don't show again"), this);
    dont_show_box->setToolTip(tr("Add torrents to the files location without asking; hold Shift "
                                 "while opening one to see this dialog again."));

    auto* place = new QHBoxLayout;
    place->addWidget(location_edit, 1);
    place->addWidget(browse_button);
    auto* form = new QFormLayout;
    form->addRow(tr("Save in:"), place);
    form->addRow(QString(), free_space_label);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(start_box);
    boxes->addWidget(dont_show_box);
    boxes->addStretch();
    auto* main = new QVBoxLayout(this);
    main->addLayout(form);
    main->addWidget(selected_label, 0, Qt::AlignRight);
    main->addLayout(boxes);
    main->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Follows typing as well as Browse. The edit got its first text before this connection, hence
    // the direct call at the end.
    connect(location_edit, &QLineEdit::textChanged, this, [this] { update_free_space(); });
    connect(browse_button, &QPushButton::clicked, this, [this] {
        QString chosen = QFileDialog::getExistingDirectory(this, tr("Save in"),
                                                           existing_folder(location_edit->text()));
        // A cancelled folder dialog returns an empty string, which must not wipe the location.
        if (!chosen.isEmpty())
            location_edit->setText(chosen);
    });
    update_free_space();
}

void Cdlg_add_torrent::fill_tree(const Ctorrent_summary& summary) {
    tree->blockSignals(true);
    // Keyed by the path from the top, such as /a/b, so that folders of the same name under
    // different parents stay apart.
    std::map<QString, QTreeWidgetItem*> folders;
    std::map<QTreeWidgetItem*, int64_t> folder_sizes;
    auto add_item = [&](QTreeWidgetItem* parent, const QString& name) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
        return item;
    };
    for (const Ctorrent_summary::Cfile& f : summary.files) {
        QString path = QString::fromStdString(f.path);
        // A single-file torrent: one item named after the torrent.
        QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            parts.push_back(QString::fromStdString(summary.name));
        QTreeWidgetItem* parent = nullptr;
        QString key;
        for (int i = 0; i + 1 < parts.size(); i++) {
            key += QLatin1Char('/') + parts[i];
            // A reference into the map: a new key starts as null, and the assignment below stores
            // the item under it.
            QTreeWidgetItem*& folder = folders[key];
            if (!folder) {
                folder = add_item(parent, parts[i]);
                // The folder's box then follows its children, partly checked when they differ, and
                // a click on it spreads to them.
                folder->setFlags(folder->flags() | Qt::ItemIsAutoTristate);
            }
            parent = folder;
            // Added at each level: a file a/b/c of 10 bytes adds 10 to /a and 10 to /a/b.
            folder_sizes[folder] += f.length;
        }
        QTreeWidgetItem* item = add_item(parent, parts.back());
        // The path as the summary gave it, not the name on display, because choice() hands it back
        // to identify the file.
        item->setData(0, path_role, QString::fromStdString(f.path));
        item->setData(0, size_role, QVariant::fromValue<qlonglong>(f.length));
        item->setText(1, size_with_units(f.length));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // Folders are left out, so sums over files_ count each file once.
        files_.push_back(item);
        total_size_ += f.length;
    }
    // Folders show the size of everything below them.
    for (auto& [folder, n] : folder_sizes) {
        folder->setText(1, size_with_units(n));
        folder->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    tree->expandToDepth(0);
    tree->blockSignals(false);
}

void Cdlg_add_torrent::update_free_space() {
    // The folder may not exist yet; its nearest existing parent tells which volume it would be on.
    QStorageInfo storage(existing_folder(location_edit->text()));
    free_space_label->setText(
        storage.isValid() ? tr("Free space: %1").arg(size_with_units(storage.bytesAvailable()))
                          : tr("Free space: unknown"));
}

int64_t Cdlg_add_torrent::selected_size() const {
    int64_t n = 0;
    for (QTreeWidgetItem* f : files_)
        if (f->checkState(0) == Qt::Checked)
            n += f->data(0, size_role).toLongLong();
    return n;
}

void Cdlg_add_torrent::update_selected() {
    selected_label->setText(
        tr("Selected: %1 of %2")
            .arg(size_with_units(selected_size()), size_with_units(total_size_)));
}

Cadd_choice Cdlg_add_torrent::choice() const {
    Cadd_choice c;
    c.folder = location_edit->text().trimmed();
    // Trailing slashes go, but the root keeps its one: /data// becomes /data and / stays as it is.
    while (c.folder.size() > 1 && c.folder.endsWith(QLatin1Char('/')))
        c.folder.chop(1);
    // Lists what is left out, so an empty list means that the whole torrent is wanted.
    for (QTreeWidgetItem* f : files_)
        if (f->checkState(0) != Qt::Checked)
            c.skipped.push_back(f->data(0, path_role).toString().toStdString());
    c.start = start_box->isChecked();
    c.dont_show_again = dont_show_box->isChecked();
    return c;
}
