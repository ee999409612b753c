#include "front_end/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>
#include <QtEndian>
#include <pwd.h>
#include <unistd.h>

namespace {

// The hand-over is a 4-byte big-endian length and the file name in UTF-8;
// the first instance answers one byte once it has taken it.
constexpr quint32 longest_name = 65536;

QString user_name() {
    if (const passwd* p = getpwuid(getuid()); p && p->pw_name)
        return QString::fromLocal8Bit(p->pw_name);
    return QString::number(getuid());
}

} // namespace

QString Csingle_instance::default_name() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/harvane-9a6bfda6-7733-4b7d-92b0-3046c9191830-") + user_name();
}

Csingle_instance::Csingle_instance(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

Csingle_instance::~Csingle_instance() {
    if (server_)
        server_->close();
}

bool Csingle_instance::hand_over(const QString& file, int timeout_ms) const {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeout_ms))
        return false;
    // A link goes as it is; a file (or a file: URL, as desktop entries give
    // it) by its absolute path, since the first instance runs elsewhere.
    QByteArray name;
    if (file.startsWith(QStringLiteral("magnet:"), Qt::CaseInsensitive) ||
        file.startsWith(QStringLiteral("zevp://")))
        name = file.toUtf8();
    else if (QUrl url(file); url.isLocalFile())
        name = QFileInfo(url.toLocalFile()).absoluteFilePath().toUtf8();
    else if (!file.isEmpty())
        name = QFileInfo(file).absoluteFilePath().toUtf8();
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(name.size()), message.data());
    message += name;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeout_ms))
        return true; // another instance is there, even if it did not take the file
    socket.waitForReadyRead(timeout_ms);
    socket.disconnectFromServer();
    return true;
}

bool Csingle_instance::listen() {
    // Listening replaces a socket file that is in the way, so look first.
    if (QFileInfo::exists(name_)) {
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(1000))
            return false; // another instance runs
        // A socket left by an instance that ended without closing it.
        QLocalServer::removeServer(name_);
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_))
        return false;
    connect(server_, &QLocalServer::newConnection, this, &Csingle_instance::accept);
    return true;
}

void Csingle_instance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QByteArray head = socket->peek(4);
            if (head.size() < 4)
                return;
            quint32 size = qFromBigEndian<quint32>(head.constData());
            if (size > longest_name) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < 4 + static_cast<qint64>(size))
                return;
            socket->read(4);
            QString file = QString::fromUtf8(socket->read(size));
            socket->write("1", 1);
            socket->flush();
            socket->disconnectFromServer();
            if (!file.isEmpty())
                emit file_received(file);
        });
    }
}
