#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "torrent/make_torrent.h"

class Cpage_torrents;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeView;
class Cmake_torrent_file_model;
class Cmake_torrent_lister;

// "Make torrent": a new .torrent file from files and folders dropped on the
// window. The hashing runs on a thread of its own, with a progress bar and
// Cancel, so the window stays responsive; the torrent is the one `zev make`
// makes from the same files and fields. Tracker fields and the Merkle choice
// are kept in the settings section "Cdlg_make_torrent".
class Cdlg_make_torrent : public QDialog {
    Q_OBJECT
public:
    explicit Cdlg_make_torrent(QWidget* parent = nullptr);
    ~Cdlg_make_torrent() override;

    // Adds dropped files and folders in order by the file list rules. The
    // folders are scanned on a thread of their own, so the window stays
    // responsive with many thousands of files; `files_listed` follows, and
    // paths dropped meanwhile are scanned next. Then one listed file names
    // the torrent, and "&Save..." is enabled once a file is listed.
    void add_paths(const QStringList& paths);
    // Dropped paths are still being scanned.
    bool listing() const;
    // Takes the tracker fields from a .torrent file; a file that is not a
    // valid torrent changes nothing. False then.
    bool load_trackers(const QString& torrent_path);
    void load_trackers_command();
    // Asks for the output file, stores the fields and starts the making.
    void save_command();
    // Cancels a making that runs; otherwise closes the window.
    void cancel_command();

    bool making() const { return worker_.joinable(); }
    bool seed_after_making() const;
    // The file written, once the window ended with OK.
    QString output_path() const { return output_path_; }
    const std::vector<Cmake_torrent_entry>& files() const;
    // The last making's result (left out files, the reason of a refusal).
    const Cmake_torrent_result& making_result() const { return result_; }

    // The output file for a suggested path; empty when cancelled. Tests may
    // set their own, as for the torrent whose trackers are loaded.
    std::function<QString(const QString& suggested)> ask_output;
    std::function<QString()> ask_tracker_file;
    // "Add File..." and "Add Folder...": the chosen paths, empty when
    // cancelled.
    std::function<QStringList()> ask_files;
    std::function<QString()> ask_folder;
    void add_files_command();
    void add_folder_command();

    // The chosen piece length; 0 for "Automatic".
    int64_t chosen_piece_length() const;
    // The piece length the making will use for the files listed now.
    int64_t piece_length() const;

    QLineEdit* name_edit() const { return name_; }
    QLineEdit* tracker_edit() const { return tracker_; }
    QPlainTextEdit* trackers_edit() const { return trackers_; }
    QTreeView* file_list() const { return list_; }
    // The file count and total size under the list.
    QLabel* summary_label() const { return summary_; }
    QCheckBox* seed_box() const { return seed_; }
    QCheckBox* merkle_box() const { return merkle_; }
    QCheckBox* private_box() const { return private_; }
    QLineEdit* comment_edit() const { return comment_; }
    QLineEdit* source_edit() const { return source_; }
    // One URL a line.
    QPlainTextEdit* web_seeds_edit() const { return web_seeds_; }
    // "Automatic", then 16 KiB to 16 MiB; each item's data is its length.
    QComboBox* piece_size_box() const { return piece_size_; }
    // The piece count and length for the files listed.
    QLabel* pieces_label() const { return pieces_; }
    QPushButton* add_files_button() const { return add_files_; }
    QPushButton* add_folder_button() const { return add_folder_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* load_trackers_button() const { return load_; }
    QProgressBar* progress_bar() const { return progress_; }
    QLabel* message_label() const { return message_; }

    void done(int result) override;

signals:
    // A making ended (made, refused or cancelled).
    void making_ended();
    // The paths given to add_paths have all been scanned and listed.
    void files_listed();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct Cmaking;
    void set_making(bool on);
    void take_listed();
    void update_save();
    void update_pieces();
    void show_progress();
    void finish_making();
    void stop_worker();
    QString default_ask_output(const QString& suggested);

    Cmake_torrent_file_model* model_;
    Cmake_torrent_lister* lister_;
    QStringList pending_; // dropped while a scan runs
    QString first_path_;
    bool added_folder_ = false; // a folder of one file keeps its folder
    QString output_path_;
    QString making_path_;
    Cmake_torrent_result result_;
    std::shared_ptr<Cmaking> state_;
    std::thread worker_;
    QBasicTimer poll_;

    QLineEdit* name_;
    QLineEdit* tracker_;
    QPlainTextEdit* trackers_;
    QPushButton* load_;
    QTreeView* list_;
    QLabel* summary_;
    QCheckBox* seed_;
    QCheckBox* merkle_;
    QCheckBox* private_;
    QLineEdit* comment_;
    QLineEdit* source_;
    QPlainTextEdit* web_seeds_;
    QComboBox* piece_size_;
    QLabel* pieces_;
    QPushButton* add_files_;
    QPushButton* add_folder_;
    QProgressBar* progress_;
    QLabel* message_;
    QPushButton* save_;
    QPushButton* cancel_;
};

// What the caller does once the window has ended: with OK, a message with the
// info hash (see Cmade_torrent_message); with "Seed after Making" too, the new
// torrent opens as any opened file, asking for the data's location.
void show_made_torrent(QWidget* parent, const Cdlg_make_torrent& dialog, int result);
void seed_made_torrent(Cpage_torrents& page, const Cdlg_make_torrent& dialog, int result);
// The make-torrent command: the window over the page, starting with `paths`.
void run_make_torrent_dialog(Cpage_torrents& page, const QStringList& paths);
