/*
 * Shows the search address in an embedded browser, or as a plain link in a build without one, and
 * draws the progress of a fetched link. The page reads its address when constructed but builds its
 * content only at the first show event. Downloads in the browser are sorted into torrents, which
 * are saved to a temporary folder and announced by a signal, and others, which go to the desktop.
 * Clink_progress is separate from the page and follows a Ctorrent_fetcher through its signals.
 */
#include "front_end/page_search.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <unistd.h>

#include "front_end/fetch_torrent.h"
#include "front_end/options.h"

#ifdef HARVANE_WEBENGINE
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>
#endif

QString search_address() {
    std::unique_ptr<QSettings> settings = open_settings();
    QString address = settings->value(QStringLiteral("Cpage_search/address")).toString().trimmed();
    return address.isEmpty() ? QString::fromLatin1(default_search_address) : address;
}

QUrl search_url(const QString& address) {
    QString text = address.trimmed();
    if (!text.contains(QStringLiteral("://")))
        text = QStringLiteral("https://") + text;
    return QUrl(text, QUrl::TolerantMode);
}

void prepare_web_engine() {
#ifdef HARVANE_WEBENGINE
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt takes this attribute into account only when it is set before the application object
    // exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
}

namespace {

// Runs while the program loads, before main() makes the application object,
// so that every program with the search page gets it right.
const bool web_engine_prepared = (prepare_web_engine(), true);

} // namespace

bool have_web_engine() {
#ifdef HARVANE_WEBENGINE
    return true;
#else
    return false;
#endif
}

Cpage_search::Cpage_search(QWidget* parent) : QWidget(parent), url_(search_url(search_address())) {
    setObjectName(QStringLiteral("Cpage_search"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
}

// Defined here, where QTemporaryDir is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
Cpage_search::~Cpage_search() = default;

void Cpage_search::showEvent(QShowEvent* event) {
    if (!content_)
        make_content();
    QWidget::showEvent(event);
}

void Cpage_search::make_content() {
#ifdef HARVANE_WEBENGINE
    auto* view = new QWebEngineView(this);
    content_ = view;
    // The folder and its files are deleted along with the page, so a path sent by
    // torrent_downloaded is good only while the page lives.
    downloads_ = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                 QStringLiteral("/harvane-search-XXXXXX"));
    QWebEngineProfile* profile = view->page()->profile();
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* download) {
                // Either sign is enough: a server that sends a general binary type is still
                // recognised by a name such as "a.TORRENT".
                bool torrent = download->mimeType() == QStringLiteral("application/x-bittorrent") ||
                               download->suggestedFileName().endsWith(QStringLiteral(".torrent"),
                                                                      Qt::CaseInsensitive);
                if (!torrent || !downloads_ || !downloads_->isValid()) {
                    QDesktopServices::openUrl(download->url());
                    download->cancel();
                    return;
                }
                // The folder can be set only before accept(), and the end of the download is
                // connected before it too, so that no end is missed.
                download->setDownloadDirectory(downloads_->path());
                connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this,
                        [this, download] {
                            // Finished also covers cancelled and interrupted downloads, which must
                            // not be announced as files.
                            if (download->state() == QWebEngineDownloadRequest::DownloadCompleted)
                                emit torrent_downloaded(
                                    QDir(download->downloadDirectory())
                                        .filePath(download->downloadFileName()));
                        });
                download->accept();
            });
    view->setUrl(url_);
#else
    auto* link = new QLabel(this);
    content_ = link;
    QString shown = url_.toDisplayString().toHtmlEscaped();
    // The two-argument arg() fills both places in one pass. With two chained calls, a "%20" in the
    // encoded address would be taken for the marker %2. Both parts are escaped so that a quote or
    // an ampersand cannot break the HTML.
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                      .arg(QString::fromUtf8(url_.toEncoded()).toHtmlEscaped(), shown));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setOpenExternalLinks(true);
    link->setAlignment(Qt::AlignCenter);
#endif
    content_->setObjectName(QStringLiteral("search_content"));
    layout()->addWidget(content_);
}

Clink_progress::Clink_progress(Ctorrent_fetcher* fetcher, QAbstractButton* add, QWidget* parent)
    : QProgressBar(parent), fetcher_(fetcher) {
    setObjectName(QStringLiteral("link_progress"));
    setRange(0, 1000);
    setTextVisible(false);
    setMaximumWidth(120);
    setVisible(false);
    // Connected after the button's own handler, so the fetch has started.
    connect(add, &QAbstractButton::clicked, this, &Clink_progress::started);
    connect(fetcher, &Ctorrent_fetcher::progress, this, &Clink_progress::advanced);
    connect(fetcher, &Ctorrent_fetcher::fetched, this, &Clink_progress::ended);
    connect(fetcher, &Ctorrent_fetcher::failed, this, &Clink_progress::ended);
}

void Clink_progress::started() {
    // A click that started no fetch leaves the bar hidden.
    if (!fetcher_->busy())
        return;
    // A range of 0 to 0 makes Qt draw a busy bar without a percentage.
    setRange(0, 0);
    setVisible(true);
}

void Clink_progress::advanced(qint64 received, qint64 total) {
    // Progress that arrives after the fetch is over must not bring the hidden bar back.
    if (!fetcher_->busy())
        return;
    if (total > 0) {
        setRange(0, 1000);
        // Scaled to thousandths in 64 bits, since byte counts may not fit an int: 300 of 1200
        // bytes gives 250. The minimum holds the value at 1000 if more arrives than was announced.
        setValue(static_cast<int>(qMin<qint64>(received, total) * 1000 / total));
    } else {
        setRange(0, 0);
    }
    setVisible(true);
}

void Clink_progress::ended() {
    setVisible(false);
    setRange(0, 1000);
    setValue(0);
}
