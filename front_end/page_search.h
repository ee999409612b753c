#pragma once

#include <QProgressBar>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <memory>

class Ctorrent_fetcher;
class QAbstractButton;
class QTemporaryDir;

// The search page's address, kept in the settings as "Cpage_search/address"
// without a scheme (a host followed by "/search"); a public search of freely
// shared torrents by default.
QString search_address();
constexpr const char* default_search_address = "archive.org/search";
// The address as the browser opens it: https unless it names its scheme.
QUrl search_url(const QString& address);

// Call before the application object is made. The embedded browser's
// sandbox cannot run as root, so only then is it turned off.
void prepare_web_engine();
// True when the program was built with the embedded browser.
bool have_web_engine();

// "Search Torrents": the search web page in an embedded browser, made when
// the tab first shows, filling the tab less 2 pixels on every side. Built
// without the browser, the tab shows the address as a link that opens in the
// desktop's browser. A .torrent file downloaded in the page is handed on
// through torrent_downloaded; other downloads go to the desktop's browser.
class Cpage_search : public QWidget {
    Q_OBJECT
public:
    explicit Cpage_search(QWidget* parent = nullptr);
    ~Cpage_search() override;

    // The browser (or the link) once the tab has shown; nullptr before.
    QWidget* content() const { return content_; }
    QUrl address() const { return url_; }

signals:
    void torrent_downloaded(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void make_content();

    QUrl url_;
    QWidget* content_ = nullptr;
    std::unique_ptr<QTemporaryDir> downloads_;
};

// The link box's progress: hidden while nothing is fetched; shown as soon as
// "Add" starts a download, busy until the size is known, then filling up.
class Clink_progress : public QProgressBar {
    Q_OBJECT
public:
    Clink_progress(Ctorrent_fetcher* fetcher, QAbstractButton* add, QWidget* parent = nullptr);

private:
    void started();
    void advanced(qint64 received, qint64 total);
    void ended();

    Ctorrent_fetcher* fetcher_;
};
