#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

// Downloads a .torrent file from a URL into a new file of the user's temporary
// folder. The file is made with a random name that nobody else can have
// claimed (created exclusively, readable by the user only) and is kept after
// the download, for the caller to open.
class Ctorrent_fetcher : public QObject {
    Q_OBJECT
public:
    // Larger downloads are cut off: no .torrent file comes near this.
    static constexpr qint64 max_size = 64 << 20;

    explicit Ctorrent_fetcher(QObject* parent = nullptr);
    ~Ctorrent_fetcher() override;
    // Starts a download; one that runs already is abandoned.
    void fetch(const QUrl& url);
    bool busy() const { return reply_ != nullptr; }

signals:
    void progress(qint64 received, qint64 total);
    // The downloaded file's path.
    void fetched(const QString& path);
    void failed(const QString& url, const QString& error);

private:
    void read_some();
    void finish();
    void abandon();

    QNetworkAccessManager* network_;
    QNetworkReply* reply_ = nullptr;
    QTemporaryFile* file_ = nullptr;
    qint64 received_ = 0;
    bool too_large_ = false;
};
