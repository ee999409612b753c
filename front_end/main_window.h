#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "front_end/options.h"

class Cdlg_options;
class Cengine_face;
class Cglobal_hot_key;
class Cmessage_bar;
class Cpage_torrents;
class Cstatus_bar;
class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolBar;

// The main window "Harvane": the toolbar, the link box with "Add", and the
// tabs "Torrents", "Options" and "Search Torrents".
class CZEVClientDlg : public QMainWindow {
    Q_OBJECT
public:
    explicit CZEVClientDlg(std::unique_ptr<Cengine_face> engine, QWidget* parent = nullptr);
    ~CZEVClientDlg() override;

    // Starts the torrents page (options, engine thread, timers), opening
    // `file` when it is not empty, and shows the window unless it starts in
    // the tray.
    void start(const QString& file);
    // What Ctrl+Shift+Q and a tray click do: a shown window hides (when the
    // tray or the desktop-wide key can bring it back), a hidden one comes
    // back maximised.
    void toggle();
    // The main window's part of an options apply, then the page's.
    void apply_options(const Coptions& options);

    // True when the desktop has a notification area to hold the tray icon.
    // Without one, the window is never hidden into it (minimising, Escape,
    // starting minimised), since nothing could bring it back.
    std::function<bool()> tray_available;
    // The window goes to the tray: the tray icon is wanted and can be shown.
    bool hides_in_tray() const;

    Cpage_torrents* page_torrents() const { return torrents_; }
    Cdlg_options* page_options() const { return options_; }
    QWidget* page_search() const { return search_; }
    QTabWidget* tabs() const { return tabs_; }
    QToolBar* toolbar() const { return toolbar_; }
    QLineEdit* link_box() const { return link_; }
    QPushButton* add_button() const { return add_; }
    Cglobal_hot_key* global_hot_key() const { return global_hot_key_; }
    Cmessage_bar* message_bar() const { return message_bar_; }
    Cstatus_bar* status_bar() const { return status_bar_; }
    QMenu* tray_menu() const { return tray_menu_; }
    QAction* alt_speed_action() const { return alt_speed_; }

    // The status bar from the rows and what the engine says.
    void update_status();
    // "Open URL or magnet link" (Ctrl+U): the link box gets the focus, or,
    // while the window is hidden, a small dialog asks.
    void open_url();
    void show_about();
    // The restored geometry moved and cut to fit the screen it is on.
    void fit_to_screen();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void make_menus();
    void make_tray_menu();

    Cpage_torrents* torrents_;
    Cmessage_bar* message_bar_;
    Cstatus_bar* status_bar_;
    QMenu* tray_menu_ = nullptr;
    QAction* alt_speed_ = nullptr;
    QAction* show_hide_ = nullptr;
    bool incoming_seen_ = false;
    Cdlg_options* options_;
    QWidget* search_;
    QTabWidget* tabs_;
    QToolBar* toolbar_;
    QLineEdit* link_;
    QPushButton* add_;
    Cglobal_hot_key* global_hot_key_;
    bool start_minimized_ = false;
    bool show_tray_icon_ = true;
};
