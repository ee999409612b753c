#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "front_end/options.h"

class Cdlg_options;
class Cengine_face;
class Cglobal_hot_key;
class Cpage_torrents;
class QLineEdit;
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

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Cpage_torrents* torrents_;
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
