#include "front_end/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "front_end/app_icon.h"
#include "front_end/details_pane.h"
#include "front_end/dlg_make_torrent.h"
#include "front_end/dlg_options.h"
#include "front_end/dlg_trackers.h"
#include "front_end/engine_face.h"
#include "front_end/global_hot_key.h"
#include "front_end/message_bar.h"
#include "front_end/page_search.h"
#include "front_end/page_torrents.h"
#include "front_end/status_bar.h"
#include "front_end/window_placement.h"

CZEVClientDlg::CZEVClientDlg(std::unique_ptr<Cengine_face> engine, QWidget* parent)
    : QMainWindow(parent), tray_available([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    setObjectName(QStringLiteral("CZEVClientDlg"));
    setWindowTitle(QStringLiteral("Harvane"));
    setWindowIcon(harvane_icon());
    {
        std::unique_ptr<QSettings> settings = open_settings();
        start_minimized_ =
            settings->value(QStringLiteral("Options/start_minimized"), 0).toInt() != 0;
        show_tray_icon_ = settings->value(QStringLiteral("Options/show_tray_icon"), 1).toInt() != 0;
    }

    torrents_ = new Cpage_torrents(std::move(engine));
    options_ = new Cdlg_options;
    auto* search = new Cpage_search;
    search_ = search;
    // The dialogs of the torrents page's commands.
    // The focused torrent is the selected one: its files are in the
    // details pane.
    torrents_->open_files_dialog = [this](const std::string&) {
        torrents_->details()->show_tab(Cdetails_pane::files);
    };
    // A double-clicked torrent is the selected one: its alerts are a tab.
    torrents_->open_alerts_dialog = [this](const std::string&) {
        torrents_->details()->show_tab(Cdetails_pane::alerts);
    };
    torrents_->open_trackers_dialog = [this] { run_trackers_dialog(this, torrents_->engine()); };
    options_->open_tracker_accounts = torrents_->open_trackers_dialog;
    torrents_->open_make_dialog = [this](const QStringList& paths) {
        run_make_torrent_dialog(*torrents_, paths);
    };
    connect(search, &Cpage_search::torrent_downloaded, torrents_, [this](const QString& path) {
        torrents_->open_torrent(path, torrents_->ask_for_location());
    });
    options_->read_options = [this] { return torrents_->options(); };
    connect(options_, &Cdlg_options::apply_options, this, &CZEVClientDlg::apply_options);

    toolbar_ = addToolBar(tr("Toolbar"));
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setIconSize(QSize(24, 24));
    const Cpage_torrents::Cactions& a = torrents_->actions();
    toolbar_->addAction(a.open);
    toolbar_->addAction(a.make);
    toolbar_->addAction(a.announce);
    toolbar_->addSeparator();
    toolbar_->addAction(a.start);
    toolbar_->addAction(a.stop);
    toolbar_->addAction(a.remove);
    toolbar_->addSeparator();
    toolbar_->addAction(a.explore);
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);

    auto* central = new QWidget(this);
    link_ = new QLineEdit(central);
    link_->setObjectName(QStringLiteral("link_box"));
    add_ = new QPushButton(tr("Add"), central);
    auto* link_row = new QHBoxLayout;
    link_row->addWidget(new QLabel(tr("Bittorrent link:"), central));
    link_row->addWidget(link_, 1);
    link_row->addSpacing(11);
    link_row->addWidget(add_);
    tabs_ = new QTabWidget(central);
    tabs_->addTab(torrents_, tr("Torrents"));
    tabs_->addTab(options_, tr("Options"));
    tabs_->addTab(search_, tr("Search Torrents"));
    message_bar_ = new Cmessage_bar(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(link_row);
    layout->addWidget(message_bar_);
    layout->addWidget(tabs_, 1);
    setCentralWidget(central);
    connect(add_, &QPushButton::clicked, this, [this] { torrents_->fetch_torrent(link_->text()); });
    connect(link_, &QLineEdit::returnPressed, add_, &QPushButton::click);
    // After the fetch's own connection, so that it sees the download start.
    link_row->addWidget(new Clink_progress(torrents_->fetcher(), add_, central));

    // Ctrl+Shift+Q: for the whole desktop where it allows that, else while
    // the program has the focus.
    auto* hot_key = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Q")), this);
    hot_key->setContext(Qt::ApplicationShortcut);
    connect(hot_key, &QShortcut::activated, this, &CZEVClientDlg::toggle);
    global_hot_key_ = new Cglobal_hot_key(this);
    hot_key->setEnabled(!global_hot_key_->active());
    connect(global_hot_key_, &Cglobal_hot_key::activated, this, &CZEVClientDlg::toggle);
    connect(torrents_, &Cpage_torrents::toggle_window, this, &CZEVClientDlg::toggle);
    connect(torrents_, &Cpage_torrents::hide_window, this, [this] {
        if (hides_in_tray())
            hide();
    });
    connect(torrents_, &Cpage_torrents::fetch_failed, this,
            [this](const QString& url, const QString& error) {
                torrents_->show_balloon(tr("Not opened"), url + QStringLiteral(": ") + error);
                message_bar_->show_message(tr("Not opened: %1: %2").arg(url, error));
            });
    connect(torrents_, &Cpage_torrents::notice, message_bar_, &Cmessage_bar::show_message);
    status_bar_ = new Cstatus_bar(this);
    setStatusBar(status_bar_);
    connect(torrents_, &Cpage_torrents::refreshed, this, &CZEVClientDlg::update_status);
    make_menus();
    make_tray_menu();

    resize(1000, 620);
    std::unique_ptr<QSettings> settings = open_settings();
    restoreGeometry(settings->value(QStringLiteral("CZEVClientDlg/WindowPlacement")).toByteArray());
    fit_to_screen();
}

CZEVClientDlg::~CZEVClientDlg() {
    torrents_->shutdown();
}

void CZEVClientDlg::start(const QString& file) {
    torrents_->initialise(file);
    // The window stays in the tray when it starts minimised there.
    if (!(start_minimized_ && hides_in_tray()))
        show();
}

bool CZEVClientDlg::hides_in_tray() const {
    return show_tray_icon_ && tray_available && tray_available();
}

void CZEVClientDlg::toggle() {
    start_minimized_ = false;
    // A window hidden with neither a tray icon nor a desktop-wide key to call
    // it back (Wayland without a notification area) would be lost: it stays.
    bool can_come_back = hides_in_tray() || global_hot_key_->active();
    if (isVisible() && !isMinimized() && can_come_back) {
        hide();
        return;
    }
    showMaximized();
    raise();
    activateWindow();
}

void CZEVClientDlg::fit_to_screen() {
    fit_window_to_screen(this);
}

void CZEVClientDlg::apply_options(const Coptions& options) {
    show_tray_icon_ = options.show_tray_icon;
    torrents_->apply_options(options);
}

void CZEVClientDlg::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && hides_in_tray())
        QTimer::singleShot(0, this, &QWidget::hide);
}

void CZEVClientDlg::closeEvent(QCloseEvent* event) {
    std::unique_ptr<QSettings> settings = open_settings();
    settings->setValue(QStringLiteral("CZEVClientDlg/WindowPlacement"), saveGeometry());
    // The engine stops (its state saved) before the tray icon goes.
    torrents_->shutdown();
    event->accept();
}
