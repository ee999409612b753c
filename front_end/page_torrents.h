#pragma once

#include <QBasicTimer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "front_end/dlg_add_torrent.h"
#include "front_end/options.h"
#include "front_end/torrent_rows.h"
#include "front_end/torrent_summary.h"

class Cdetails_pane;
class Cengine_face;
class Clist_model;
class Cstate_list;
class Ctorrent_fetcher;

// True for text that names a magnet or zevp link rather than a URL or a file.
bool is_link_text(const QString& text);
class QAction;
class QLineEdit;
class QSystemTrayIcon;
class QTreeView;
class QMenu;

// True for a regular file (after links): the only kind of path the front end
// reads as a .torrent file.
bool is_regular_file(const QString& path);

// The "Torrents" page: the list of every torrent of the engine above the list
// of the selected torrent's peers, refreshed from status snapshots; every
// command on torrents; the tray icon. It owns the engine and its thread.
class Cpage_torrents : public QWidget {
    Q_OBJECT
public:
    // The commands of the context menu and the toolbar.
    struct Cactions {
        QAction* open = nullptr;
        QAction* close = nullptr;
        QAction* explore = nullptr;
        QAction* start = nullptr;
        QAction* stop = nullptr;
        QAction* copy_url = nullptr;
        QAction* paste_url = nullptr;
        QAction* files = nullptr;
        QAction* trackers = nullptr; // the tracker accounts (log-ins), not a torrent's trackers
        QAction* announce = nullptr;
        QAction* explore_tracker = nullptr;
        QAction* make = nullptr;
        QAction* remove = nullptr; // "Remove and delete data"
        QAction* copy_hash = nullptr;
        QAction* copy_announce_url = nullptr;
        QAction* rate_limits = nullptr;
        QAction* set_location = nullptr; // "Set location...": moves the data
    };

    Cpage_torrents(std::unique_ptr<Cengine_face> engine, QWidget* parent = nullptr);
    ~Cpage_torrents() override;

    // Reads the options, pushes them into the engine, starts the engine
    // thread and the timers, then opens `file` when it is not empty.
    void initialise(const QString& file);
    // Stops the engine thread (waiting for it), then removes the tray icon.
    void shutdown();

    // The record for the Options tab, and the apply of a changed one.
    Coptions options() const;
    void apply_options(const Coptions& options);
    QString files_location() const { return files_location_; }
    void set_files_location(const QString& text);

    // One status snapshot of all torrents merged into the rows.
    void refresh(int flags, bool with_peers = true);
    // Asks the engine for the selected torrent's peers alone.
    void refresh_selected_peers();
    // What the timers do: every second while the page is visible (peers and
    // trackers, lists sorted), every minute while it is hidden in the tray.
    void refresh_visible();
    void refresh_hidden();
    // Opens a .torrent file; the engine's result, or -1 when the front end
    // refused it (check failed, location dialog cancelled).
    int open_torrent(const QString& path, bool ask);
    // The engine refuses operations until its loop runs: a torrent opened
    // while it starts (the one given on the command line) is offered again
    // every 100 ms for up to `tries` times, with the window kept responsive.
    void add_when_running(const Cbuffer& bytes, const std::string& destination, const QString& name,
                          int tries);
    void open_link_when_running(const std::string& link, const QString& name, int tries);
    // The link box's text: a magnet or zevp link opens at once, anything
    // else is a URL to download a .torrent file from.
    void fetch_torrent(const QString& url);
    // A magnet or zevp link: handed to the engine (offered again while it
    // starts), or refused through fetch_failed with the rule that failed.
    // The engine's result, or -1 when the front end refused the link.
    int open_link(const QString& text);
    // A command-line argument or one handed over by a later instance: a
    // link, a file: URL or a .torrent file's path.
    void open_argument(const QString& text);
    // Links (magnet: or zevp://) dropped or pasted as text, one a line.
    void drop_links(const QStringList& links);
    void show_balloon(const QString& title, const QString& text);
    // Dropped files and folders: small files open as torrents, the rest go
    // to the make-torrent dialog.
    void drop_paths(const QStringList& paths);
    Ctorrent_fetcher* fetcher() const;
    void set_clipboard_text(const std::string& text);

    // The row ids of the selected items, in list order, and of the focused one (-1).
    std::vector<int> selected_row_ids() const;
    int focused_row_id() const;

    const Cactions& actions() const { return actions_; }
    QMenu* context_menu() const { return menu_; }
    Cengine_face& engine() { return *engine_; }
    const Ctorrent_rows& rows() const { return rows_; }
    Clist_model* torrent_model() const { return torrent_model_; }
    Clist_model* peer_model() const { return peer_model_; }
    QTreeView* torrent_view() const { return torrent_view_; }
    QTreeView* peer_view() const { return peer_view_; }
    // The tabs below the list: the selected torrent's details.
    Cdetails_pane* details() const { return details_; }
    // The name filter above the torrent list and the side list of states.
    QLineEdit* filter_box() const { return filter_box_; }
    Cstate_list* state_list() const { return state_list_; }
    bool ask_for_location() const { return ask_for_location_; }
    bool show_tray_icon() const { return show_tray_icon_; }
    QString tray_tip() const { return tray_tip_; }
    QSystemTrayIcon* tray_icon() const { return tray_; }

    // Where the data of a torrent goes when the user is asked: the summary
    // and the folder to start in; an empty path when cancelled. Tests set
    // their own; the default shows the save or folder dialog.
    std::function<QString(const Ctorrent_summary&, const QString&)> ask_destination;
    // The add dialog (add_torrent_flow.cpp): a .torrent file's summary, or
    // null for a link known by its name and info hash, the folder offered;
    // false when cancelled. Tests set their own; the default runs
    // Cdlg_add_torrent.
    std::function<bool(const Ctorrent_summary* summary, const QString& name,
                       const std::string& info_hash, const QString& folder, Cadd_choice& choice)>
        ask_add;
    // "Set location...": the folder chosen for the data (empty: cancelled),
    // and a refusal shown to the user. Tests set their own.
    std::function<QString(const QString& start)> ask_move_folder;
    std::function<void(const QString& text)> show_problem;
    bool show_add_dialog() const { return show_add_dialog_; }
    // Where completed data goes (the files location unless set otherwise).
    QString completed_folder() const;
    // Moves the data of the torrent into `folder`, with a progress window;
    // false (the reason shown) when the engine refused.
    bool move_data(const std::string& info_hash, const QString& folder);

    // The windows of the other dialogs, set by whoever provides them.
    std::function<void(const std::string& info_hash)> open_files_dialog;
    std::function<void(const std::string& info_hash)> open_alerts_dialog;
    std::function<void()> open_trackers_dialog;
    // The make-torrent dialog, given the paths to start from (maybe none).
    std::function<void(const QStringList& paths)> open_make_dialog;
    // Asks before torrents are removed (names, with their data); true to go
    // ahead, with `dont_ask` set when the question is to be turned off.
    // The default shows Cdlg_remove.
    std::function<bool(const QStringList& names, bool with_data, bool& dont_ask)> confirm_remove;

    // The window's shortcuts and the menus' extra commands.
    void add_shortcuts();
    // Removes the selected torrents (with their data, to the Trash), asking
    // first while Options/confirm_remove is set.
    void remove_selected(bool with_data);
    void select_all();
    // Selects and shows the row of a torrent; false when it is not listed.
    bool select_torrent(const std::string& info_hash);
    // Every torrent paused or resumed (the tray's commands).
    void pause_all();
    void resume_all();
    // The alternative limits on or off: the engine's rates follow and the
    // choice is kept in the settings.
    void set_alt_speed(bool on);
    bool alt_speed() const { return alt_speed_; }
    // The upload and download limits of a record, the alternative ones when on.
    void apply_rate_limits(const Coptions& options);
    // The window's word on add_torrent's answer for a torrent: refused, or
    // already open (its row selected).
    void tell_add_result(int result, const QString& name, const std::string& info_hash);

signals:
    // The tray icon was clicked: the main window shows or hides itself.
    void toggle_window();
    // Escape on the page while the tray icon is shown.
    void hide_window();
    void fetch_failed(const QString& url, const QString& error);
    // A refusal or a no-op the user should hear of in the window.
    void notice(const QString& text);
    void alt_speed_changed(bool on);
    // The rows were read again (the window's status bar follows).
    void refreshed();

protected:
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The torrent list with its name filter and side list of states.
    QWidget* make_filtered_list();
    void apply_filters();
    void make_actions();
    void make_menu();
    void update_lists(bool sort);
    void update_tray_tip();
    void focus_changed(int row_id);
    void rebuild_columns();
    // Port mapping, local discovery and the remote control, from the options.
    void apply_network_options(const Coptions& o);
    void update_tray_icon();
    QString default_ask_destination(const Ctorrent_summary& summary, const QString& start);
    void command_open();
    void command_close();
    void command_delete();
    void command_start();
    void command_stop();
    void command_explore();
    void command_copy_url();
    void command_paste_url();
    void command_files();
    void command_trackers();
    void command_announce();
    void command_explore_tracker();
    void command_make();
    void command_copy_hash();
    void command_copy_announce_url();
    // Opens the rate limits dialog of the focused torrent (non-modal); its
    // "OK" sets the torrent's limits in the engine.
    void command_rate_limits();
    // The add dialog's part of opening (add_torrent_flow.cpp).
    bool add_dialog_wanted() const;
    QString add_destination(const QString& folder, const QString& name) const;
    // Applied once the engine holds the torrent (it may still be starting).
    void apply_add_choice(const std::string& info_hash, const Cadd_choice& choice, int tries = 300);
    bool default_ask_add(const Ctorrent_summary* summary, const QString& name,
                         const std::string& info_hash, const QString& folder, Cadd_choice& choice);
    // Links whose data goes to a folder of its own once their info is in.
    void place_links_with_info();
    void command_set_location();
    // Torrent command helpers.
    void for_selected(const std::function<void(const std::string&)>& act);
    const torrent_row* focused_row() const;

    std::unique_ptr<Cengine_face> engine_;
    Ctorrent_rows rows_;
    Clist_model* torrent_model_;
    Clist_model* peer_model_;
    QTreeView* torrent_view_;
    QTreeView* peer_view_;
    Cdetails_pane* details_;
    QLineEdit* filter_box_ = nullptr;
    Cstate_list* state_list_ = nullptr;
    QMenu* menu_ = nullptr;
    QSystemTrayIcon* tray_;
    Ctorrent_fetcher* fetcher_;
    Cactions actions_;
    QBasicTimer visible_timer_;
    QBasicTimer tray_timer_;
    QString files_location_;
    QString tray_tip_;
    int shown_selected_ = -1;
    bool ask_for_location_ = false;
    bool show_advanced_columns_ = false;
    bool show_tray_icon_ = true;
    bool alt_speed_ = false;
    bool started_ = false;
    bool show_add_dialog_ = true;
    QString completed_location_;
    std::map<std::string, QString> link_folders_; // info hash -> folder
};
