/*
 * Streams one download at a time into a temporary file and reports its end by a signal. fetch
 * opens the file and starts the request, read_some appends the bytes as they arrive, and finish
 * either keeps the file and emits fetched or deletes it and emits failed. reply_ and file_ live as
 * long as the download, and abandon drops both without a signal.
 */
#include "front_end/fetch_torrent.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryFile>

Ctorrent_fetcher::Ctorrent_fetcher(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {}

Ctorrent_fetcher::~Ctorrent_fetcher() {
    abandon();
}

void Ctorrent_fetcher::abandon() {
    if (reply_) {
        // abort emits finished at once; without the disconnect, finish would run and report a
        // failure for a download that was dropped on purpose.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }
    if (file_) {
        file_->setAutoRemove(true);
        delete file_;
        file_ = nullptr;
    }
}

void Ctorrent_fetcher::fetch(const QUrl& url) {
    abandon();
    if (!url.isValid() || url.scheme().isEmpty()) {
        emit failed(url.toString(), tr("not a URL"));
        return;
    }
    file_ = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/tmpXXXXXXXXXX.torrent"), this);
    if (!file_->open()) {
        QString error = file_->errorString();
        delete file_;
        file_ = nullptr;
        emit failed(url.toString(), error);
        return;
    }
    received_ = 0;
    too_large_ = false;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &Ctorrent_fetcher::read_some);
    connect(reply_, &QNetworkReply::downloadProgress, this, &Ctorrent_fetcher::progress);
    connect(reply_, &QNetworkReply::finished, this, &Ctorrent_fetcher::finish);
}

void Ctorrent_fetcher::read_some() {
    QByteArray bytes = reply_->readAll();
    received_ += bytes.size();
    if (received_ > max_size) {
        too_large_ = true;
        // abort runs finish before it returns, and finish clears reply_ and file_, so neither may
        // be used after this.
        reply_->abort();
        return;
    }
    file_->write(bytes);
}

void Ctorrent_fetcher::finish() {
    QNetworkReply* reply = reply_;
    // Takes the bytes that came after the last readyRead. This can still set too_large_, so it is
    // tested again below.
    if (!too_large_ && reply->error() == QNetworkReply::NoError)
        read_some();
    QString url = reply->url().toString();
    QString error;
    if (too_large_)
        error = tr("larger than a torrent file can be");
    else if (reply->error() != QNetworkReply::NoError)
        error = reply->errorString();
    else if (!file_->flush())
        error = file_->errorString();
    reply->disconnect(this);
    reply->deleteLater();
    reply_ = nullptr;
    if (!error.isEmpty()) {
        file_->setAutoRemove(true);
        delete file_;
        file_ = nullptr;
        emit failed(url, error);
        return;
    }
    // A QTemporaryFile removes its file when it is deleted, unless told otherwise.
    file_->setAutoRemove(false);
    QString path = file_->fileName();
    file_->close();
    delete file_;
    file_ = nullptr;
    // Sent last, with the members already cleared, so that a slot can call fetch again.
    emit fetched(path);
}
