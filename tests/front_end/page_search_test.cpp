// The search tab and the link box: the search address setting, the tab's
// browser opening it when first shown, and the link box's progress while a
// .torrent file downloads. Every address used here is on loopback.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <unistd.h>

#include "front_end/main_window.h"
#include "front_end/options.h"
#include "front_end/page_search.h"
#include "front_end/page_torrents.h"
#include "test_support.h"
#include "tests/needs_tool.h"

#ifdef HARVANE_WEBENGINE
#include <QWebEngineView>
#endif

namespace {

// QTWEBENGINE_DISABLE_SANDBOX as the program's loading left it.
QByteArray sandbox_setting;

// An HTTP server on loopback that records request lines and answers each
// request with `body` once `answer` is called (or at once when `hold` is off).
class Chttp_server : public QTcpServer {
public:
    QStringList requests;
    QByteArray body = "d8:announce3:abce";
    bool hold = false;

    Chttp_server() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    buffered_[s] += s->readAll();
                    if (!buffered_[s].contains("\r\n\r\n"))
                        return;
                    requests << QString::fromLatin1(
                        buffered_[s].left(buffered_[s].indexOf("\r\n")));
                    waiting_.push_back(s);
                    if (!hold)
                        answer();
                });
            }
        });
    }
    void answer() {
        for (QTcpSocket* s : waiting_) {
            s->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
            s->disconnectFromHost();
        }
        waiting_.clear();
    }
    QString url(const QString& path) const {
        return QString("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

private:
    std::map<QTcpSocket*, QByteArray> buffered_;
    std::vector<QTcpSocket*> waiting_;
};

} // namespace

class Csearch_page_tests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void address_setting_and_url();
    void sandbox_off_only_as_root();
    void tab_holds_the_search_page();
    void browser_opens_the_address_when_shown();
    void link_box_shows_progress_while_fetching();
    void link_box_opens_magnet_links();
};

void Csearch_page_tests::init() {
    open_settings()->remove("Cpage_search");
}

void Csearch_page_tests::address_setting_and_url() {
    QCOMPARE(search_address(), QString("archive.org/search"));
    QVERIFY(QString(default_search_address).endsWith("/search"));
    QCOMPARE(search_url(search_address()), QUrl("https://archive.org/search"));
    QCOMPARE(search_url("http://127.0.0.1:8080/search"), QUrl("http://127.0.0.1:8080/search"));
    open_settings()->setValue("Cpage_search/address", "search.example/search");
    QCOMPARE(search_address(), QString("search.example/search"));
    QCOMPARE(Cpage_search().address(), QUrl("https://search.example/search"));
}

void Csearch_page_tests::sandbox_off_only_as_root() {
#ifdef HARVANE_WEBENGINE
    // Set while the program loads, before the application object.
    if (geteuid() == 0)
        QCOMPARE(sandbox_setting, QByteArray("1"));
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
#else
    QSKIP_WITHOUT_TOOL(false, "built without Qt WebEngine");
#endif
}

void Csearch_page_tests::tab_holds_the_search_page() {
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    auto* page = qobject_cast<Cpage_search*>(window.page_search());
    QVERIFY(page);
    QCOMPARE(window.tabs()->tabText(2), QString("Search Torrents"));
    // Nothing is loaded before the tab shows.
    QVERIFY(!page->content());
}

void Csearch_page_tests::browser_opens_the_address_when_shown() {
#if defined(HARVANE_WEBENGINE) && defined(__SANITIZE_ADDRESS__)
    // Chromium inside Qt WebEngine is not built for AddressSanitizer and
    // trips it in its own code (new-delete-type-mismatch on page teardown).
    QSKIP("Qt WebEngine under AddressSanitizer");
#endif
    Chttp_server server;
    open_settings()->setValue("Cpage_search/address", server.url("/search"));
    Cpage_search page;
    page.resize(400, 300);
    page.show();
    QVERIFY(page.content());
    // The content fills the page less 2 pixels on every side, also when resized.
    QVERIFY(
        wait_for([&] { return page.content()->geometry() == page.rect().adjusted(2, 2, -2, -2); }));
    page.resize(500, 420);
    QVERIFY(
        wait_for([&] { return page.content()->geometry() == page.rect().adjusted(2, 2, -2, -2); }));
#ifdef HARVANE_WEBENGINE
    QVERIFY(qobject_cast<QWebEngineView*>(page.content()));
    QVERIFY(wait_for([&] { return !server.requests.isEmpty(); }, 60000));
    QCOMPARE(server.requests.first(), QString("GET /search HTTP/1.1"));
#endif
}

void Csearch_page_tests::link_box_shows_progress_while_fetching() {
    Chttp_server server;
    server.hold = true;
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    window.page_torrents()->ask_destination = [](const Ctorrent_summary&, const QString&) {
        return QString();
    };
    window.show();
    auto* progress = window.findChild<QProgressBar*>("link_progress");
    QVERIFY(progress);
    QVERIFY(!progress->isVisible());
    // An empty box fetches nothing and shows nothing.
    QTest::mouseClick(window.add_button(), Qt::LeftButton);
    QVERIFY(!progress->isVisible());

    window.link_box()->setText(server.url("/a.torrent"));
    QTest::mouseClick(window.add_button(), Qt::LeftButton);
    QVERIFY(progress->isVisible());
    QVERIFY(wait_for([&] { return !server.requests.isEmpty(); }));
    QVERIFY(progress->isVisible());
    // The box keeps its text.
    QCOMPARE(window.link_box()->text(), server.url("/a.torrent"));
    server.answer();
    QVERIFY(wait_for([&] { return !progress->isVisible(); }));

    // A link that cannot be reached ends the progress too.
    Chttp_server closed;
    QString gone = closed.url("/x.torrent");
    closed.close();
    window.link_box()->setText(gone);
    QTest::mouseClick(window.add_button(), Qt::LeftButton);
    QVERIFY(wait_for([&] { return !progress->isVisible(); }));
}

// A magnet link in the link box opens at once, with no download and no
// progress; a bad one is refused by the window with its reason.
void Csearch_page_tests::link_box_opens_magnet_links() {
    auto engine = std::make_unique<Cfake_engine>();
    Cfake_engine* fake = engine.get();
    CZEVClientDlg window(std::move(engine));
    window.show();
    auto* progress = window.findChild<QProgressBar*>("link_progress");
    QVERIFY(progress);
    QSignalSpy refused(window.page_torrents(), &Cpage_torrents::fetch_failed);
    QString link = "magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH&dn=x";
    window.link_box()->setText(link);
    QTest::mouseClick(window.add_button(), Qt::LeftButton);
    QVERIFY(!progress->isVisible());
    QCOMPARE(fake->calls.size(), size_t(1));
    QCOMPARE(fake->calls[0].operation, std::string("open_link"));
    QCOMPARE(QString::fromStdString(fake->calls[0].argument), link);
    QCOMPARE(refused.count(), 0);

    window.link_box()->setText("magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRL");
    QTest::mouseClick(window.add_button(), Qt::LeftButton);
    QVERIFY(!progress->isVisible());
    QCOMPARE(fake->calls.size(), size_t(1));
    QCOMPARE(refused.count(), 1);
    QVERIFY(refused[0][1].toString().contains("neither 40 hexadecimal digits nor 32 base32"));
}

int main(int argc, char** argv) {
    sandbox_setting = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // The browser's own sandbox needs user namespaces that test containers
    // often lack; the page is tested without it.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    use_private_environment();
    QApplication app(argc, argv);
    Csearch_page_tests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "page_search_test.moc"
