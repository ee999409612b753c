#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "front_end/torrent_summary.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// What the user chose in the add dialog.
struct Cadd_choice {
    QString folder;                   // where the torrent's file or folder goes
    std::vector<std::string> skipped; // files not to download, as the engine lists them
    bool start = true;
    bool dont_show_again = false;
};

// The dialog shown before a torrent is added: the folder its data goes to
// (with the free space there), its files in a tree with check boxes (a
// folder checks and clears everything below it) and the size selected, and
// whether it starts at once. A magnet link without its metainfo has no files
// yet: the dialog shows its name and hash and says where to choose files.
class Cdlg_add_torrent : public QDialog {
    Q_OBJECT
public:
    // A .torrent file's summary (its files), data going to `folder`.
    Cdlg_add_torrent(const Ctorrent_summary& summary, const QString& folder,
                     QWidget* parent = nullptr);
    // A link known by its name (maybe empty) and 20-byte info hash.
    Cdlg_add_torrent(const QString& name, const std::string& info_hash, const QString& folder,
                     QWidget* parent = nullptr);

    Cadd_choice choice() const;
    // The bytes of the checked files.
    int64_t selected_size() const;
    // The file items (leaves) with their engine paths, in torrent order.
    const std::vector<QTreeWidgetItem*>& file_items() const { return files_; }

    QLineEdit* location_edit;
    QPushButton* browse_button;
    QLabel* free_space_label;
    QLabel* selected_label;
    QTreeWidget* tree = nullptr;
    QCheckBox* start_box;
    QCheckBox* dont_show_box;

private:
    void build(const QString& title, const QString& folder);
    void fill_tree(const Ctorrent_summary& summary);
    void update_free_space();
    void update_selected();

    std::vector<QTreeWidgetItem*> files_;
    int64_t total_size_ = 0;
    bool update_pending_ = false;
};

// "1.4 GiB": a size in binary units, as the dialogs show it.
QString size_with_units(int64_t bytes);
