// harvane: the desktop BitTorrent client. One instance per user; a later
// start hands its .torrent file or magnet link to the running one and ends.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "engine/server.h"
#include "front_end/app_icon.h"
#include "front_end/details_pane.h"
#include "front_end/dlg_options.h"
#include "front_end/engine_failures.h"
#include "front_end/main_window.h"
#include "front_end/page_torrents.h"
#include "front_end/server_engine.h"
#include "front_end/single_instance.h"
#include "front_end/translations.h"

namespace {

// SIGTERM (the end of the desktop session) and SIGINT reach the event loop
// through a pipe, so the window closes the usual way: engine stopped, state
// saved.
int signal_pipe[2] = {-1, -1};

void on_signal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(signal_pipe[1], &c, 1);
}

void close_on_signals(QWidget& window) {
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char c;
        while (read(signal_pipe[0], &c, 1) > 0) {
        }
        window.close();
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void save_options_pages(CZEVClientDlg& window, const QString& folder) {
    Cdlg_options* options = window.page_options();
    window.tabs()->setCurrentWidget(options);
    const char* const names[] = {"downloads", "connection", "speed", "seeding", "advanced"};
    for (int i = 0; i < options->pages()->count() && i < 5; i++) {
        options->pages()->setCurrentIndex(i);
        QCoreApplication::processEvents();
        window.grab().save(folder + QStringLiteral("/options_") + QLatin1String(names[i]) +
                           QStringLiteral(".png"));
    }
}

// Each tab of the details pane over the torrent being downloaded (the one
// with the most left), as details_<tab>.png.
void save_details_tabs(CZEVClientDlg& window, const QString& folder) {
    Cpage_torrents* page = window.page_torrents();
    window.tabs()->setCurrentWidget(page);
    const torrent_row* chosen = nullptr;
    for (const auto& [id, row] : page->rows().rows())
        if (!chosen || row.left > chosen->left)
            chosen = &row;
    if (chosen)
        page->select_torrent(chosen->info_hash);
    const char* const names[] = {"general", "trackers", "peers", "files", "speed", "alerts"};
    for (int t = 0; t < Cdetails_pane::tab_count; t++) {
        page->details()->show_tab(static_cast<Cdetails_pane::t_tab>(t));
        page->refresh_visible();
        QCoreApplication::processEvents();
        window.grab().save(folder + QStringLiteral("/details_") + QLatin1String(names[t]) +
                           QStringLiteral(".png"));
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Harvane"));
    QApplication::setApplicationName(
        QFileInfo(QApplication::applicationFilePath()).completeBaseName());
    QApplication::setApplicationVersion(QStringLiteral(HARVANE_VERSION));
    QApplication::setWindowIcon(harvane_icon());
    QApplication::setQuitOnLastWindowClosed(true);
    install_translations(QLocale::system(), translation_folders());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Harvane, a BitTorrent client"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QCoreApplication::translate("main", "A .torrent file or a magnet link to open"));
    parser.process(app);
    QString file = parser.positionalArguments().value(0);

    Csingle_instance instance;
    if (instance.hand_over(file))
        return 0;
    // When the name cannot be taken, another instance may have just taken
    // it; if none answers either, this one runs on its own.
    if (!instance.listen() && instance.hand_over(file))
        return 0;
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    auto engine = std::make_unique<Cserver_engine>();
    Cserver& server = engine->server();
    CZEVClientDlg window(std::move(engine));
    Cpage_torrents* page = window.page_torrents();
    QObject::connect(&instance, &Csingle_instance::file_received, page,
                     [page](const QString& argument) { page->open_argument(argument); });
    close_on_signals(window);
    new Cengine_failures(&window, [&server] { return server.alerts(); });
    window.start(file);

    // For the README's screenshot: HARVANE_SCREENSHOT=file.png saves the
    // window after a few refreshes and ends the program.
    QString screenshot = qEnvironmentVariable("HARVANE_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        // HARVANE_SCREENSHOT_TAB=1 pictures the Options tab instead.
        window.tabs()->setCurrentIndex(qEnvironmentVariableIntValue("HARVANE_SCREENSHOT_TAB"));
        QTimer::singleShot(qEnvironmentVariableIntValue("HARVANE_SCREENSHOT_DELAY_MS") > 0
                               ? qEnvironmentVariableIntValue("HARVANE_SCREENSHOT_DELAY_MS")
                               : 4000,
                           &window, [&window, screenshot] {
                               window.grab().save(screenshot);
                               // HARVANE_SCREENSHOT_PAGES=folder: each
                               // options page too, as options_<page>.png.
                               QString pages = qEnvironmentVariable("HARVANE_SCREENSHOT_PAGES");
                               if (!pages.isEmpty()) {
                                   save_details_tabs(window, pages);
                                   save_options_pages(window, pages);
                               }
                               window.close();
                           });
    }
    return app.exec();
}
