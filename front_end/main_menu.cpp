// The main window's menu bar, tray menu, status bar and About box.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStorageInfo>
#include <QSystemTrayIcon>
#include <QTabWidget>

#include "front_end/dlg_options.h"
#include "front_end/engine_face.h"
#include "front_end/main_window.h"
#include "front_end/page_torrents.h"
#include "front_end/status_bar.h"

namespace {

QAction* add(QMenu* menu, const QString& text, const QKeySequence& keys = {}) {
    QAction* a = menu->addAction(text);
    if (!keys.isEmpty())
        a->setShortcut(keys);
    return a;
}

} // namespace

void CZEVClientDlg::make_menus() {
    const Cpage_torrents::Cactions& a = torrents_->actions();
    QMenuBar* bar = menuBar();

    QMenu* file = bar->addMenu(tr("&File"));
    file->addAction(a.open);
    QAction* open_url_action = add(file, tr("Open &URL or magnet link..."), QKeySequence("Ctrl+U"));
    connect(open_url_action, &QAction::triggered, this, &CZEVClientDlg::open_url);
    file->addAction(a.paste_url);
    file->addAction(a.make);
    file->addSeparator();
    QAction* quit = add(file, tr("&Quit"), QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [this] {
        close();
        QApplication::quit();
    });

    QMenu* edit = bar->addMenu(tr("&Edit"));
    QAction* select_all = add(edit, tr("Select &all"), QKeySequence::SelectAll);
    connect(select_all, &QAction::triggered, torrents_, &Cpage_torrents::select_all);
    edit->addSeparator();
    edit->addAction(a.copy_url);
    edit->addAction(a.copy_hash);
    edit->addAction(a.copy_announce_url);
    edit->addSeparator();
    QAction* options = add(edit, tr("&Options..."), QKeySequence::Preferences);
    options->setMenuRole(QAction::PreferencesRole);
    connect(options, &QAction::triggered, this, [this] { tabs_->setCurrentWidget(options_); });
    edit->addAction(a.trackers);

    QMenu* view = bar->addMenu(tr("&View"));
    const QString tab_names[] = {tr("&Torrents"), tr("&Options"), tr("&Search Torrents")};
    for (int i = 0; i < 3; i++) {
        QAction* tab = add(view, tab_names[i], QKeySequence(QStringLiteral("Alt+%1").arg(i + 1)));
        connect(tab, &QAction::triggered, this, [this, i] { tabs_->setCurrentIndex(i); });
    }
    view->addSeparator();
    QAction* advanced = add(view, tr("A&dvanced columns"));
    advanced->setCheckable(true);
    connect(view, &QMenu::aboutToShow, this,
            [this, advanced] { advanced->setChecked(torrents_->options().show_advanced_columns); });
    connect(advanced, &QAction::triggered, this, [this](bool on) {
        Coptions o = torrents_->options();
        o.show_advanced_columns = on;
        apply_options(o);
    });
    alt_speed_ = add(view, tr("A&lternative speed limits"));
    alt_speed_->setCheckable(true);
    alt_speed_->setToolTip(tr("Use the alternative upload and download limits (Options, Speed)"));
    connect(alt_speed_, &QAction::triggered, torrents_, &Cpage_torrents::set_alt_speed);
    connect(torrents_, &Cpage_torrents::alt_speed_changed, this, [this](bool on) {
        alt_speed_->setChecked(on);
        // A later "Apply" of the options keeps the tray's choice.
        options_->alt_speed_box->setChecked(on);
        update_status();
    });

    QMenu* torrent = bar->addMenu(tr("&Torrent"));
    torrent->addAction(a.start);
    torrent->addAction(a.stop);
    torrent->addAction(a.announce);
    torrent->addSeparator();
    torrent->addAction(a.files);
    torrent->addAction(a.rate_limits);
    torrent->addAction(a.set_location);
    torrent->addAction(a.explore);
    torrent->addAction(a.explore_tracker);
    torrent->addSeparator();
    torrent->addAction(a.close);
    torrent->addAction(a.remove);

    QMenu* help = bar->addMenu(tr("&Help"));
    QAction* about = add(help, tr("&About Harvane"), QKeySequence::HelpContents);
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &CZEVClientDlg::show_about);
    QAction* about_qt = add(help, tr("About &Qt"));
    about_qt->setMenuRole(QAction::AboutQtRole);
    connect(about_qt, &QAction::triggered, qApp, &QApplication::aboutQt);
}

void CZEVClientDlg::make_tray_menu() {
    tray_menu_ = new QMenu(this);
    tray_menu_->setObjectName(QStringLiteral("tray_menu"));
    show_hide_ = tray_menu_->addAction(tr("Show / Hide"));
    connect(show_hide_, &QAction::triggered, this, &CZEVClientDlg::toggle);
    tray_menu_->addSeparator();
    QAction* pause = tray_menu_->addAction(tr("&Pause all"));
    connect(pause, &QAction::triggered, torrents_, &Cpage_torrents::pause_all);
    QAction* resume = tray_menu_->addAction(tr("&Resume all"));
    connect(resume, &QAction::triggered, torrents_, &Cpage_torrents::resume_all);
    tray_menu_->addSeparator();
    tray_menu_->addAction(alt_speed_);
    QAction* limits = tray_menu_->addAction(tr("Set the alternative limits..."));
    connect(limits, &QAction::triggered, this, [this] {
        if (!isVisible())
            toggle();
        tabs_->setCurrentWidget(options_);
        options_->show_page(Cdlg_options::speed_page);
    });
    tray_menu_->addSeparator();
    QAction* quit = tray_menu_->addAction(tr("&Quit"));
    connect(quit, &QAction::triggered, this, [this] {
        close();
        QApplication::quit();
    });
    torrents_->tray_icon()->setContextMenu(tray_menu_);
}

void CZEVClientDlg::update_status() {
    Cengine_face& engine = torrents_->engine();
    Cstatus_facts facts;
    facts.down_limit = engine.download_rate();
    facts.up_limit = engine.upload_rate();
    QStorageInfo storage(torrents_->files_location());
    if (storage.isValid() && storage.isReady())
        facts.free_bytes = storage.bytesAvailable();
    facts.peer_port = engine.bound_peer_port();
    incoming_seen_ = incoming_seen_ || has_incoming_peer(torrents_->rows());
    facts.incoming_seen = incoming_seen_;
    facts.alt_speed = torrents_->alt_speed();
    facts.port_mapping = QString::fromStdString(engine.port_mapping_status());
    facts.dht_nodes = engine.dht_nodes();
    status_bar_->show_texts(status_texts(torrents_->rows(), facts));
    if (alt_speed_)
        alt_speed_->setChecked(facts.alt_speed);
}

void CZEVClientDlg::open_url() {
    if (!isVisible() || isMinimized())
        toggle();
    link_->setFocus();
    link_->selectAll();
}

void CZEVClientDlg::show_about() {
    // The build names the licence (HARVANE_LICENCE in CMake).
    const QString licence = QStringLiteral(HARVANE_LICENCE);
    QMessageBox::about(
        this, tr("About Harvane"),
        tr("<h3>Harvane %1</h3>"
           "<p>A BitTorrent client: .torrent files, magnet links, its own tracker.</p>"
           "<p>Built with Qt %2.</p>"
           "<p>Licence: %3</p>")
            .arg(QApplication::applicationVersion().isEmpty() ? QStringLiteral("(development)")
                                                              : QApplication::applicationVersion(),
                 QString::fromLatin1(qVersion()),
                 licence.isEmpty() ? tr("not stated in this build") : licence));
}
