#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

namespace singleinstance {

namespace {

constexpr qsizetype kHeaderBytes = 4;
constexpr char kConfirmation = '1';
const char* const kSocketName = "quirepad.socket";

} // namespace

QString socketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QLatin1Char('/') + QLatin1String(kSocketName);
}

QStringList absolutePaths(const QStringList& arguments, const QString& workingDirectory)
{
    const QDir base(workingDirectory);
    QStringList paths;
    for (const QString& argument : arguments) {
        if (argument.isEmpty())
            continue;
        paths.append(QDir::cleanPath(base.absoluteFilePath(argument)));
    }
    return paths;
}

QByteArray encodeMessage(const QStringList& absolutePaths)
{
    QByteArray body;
    for (const QString& path : absolutePaths) {
        const QByteArray bytes = QFile::encodeName(path);
        if (bytes.isEmpty() || bytes.size() > kMaxPathBytes || bytes.contains('\0')) {
            qWarning("quirepad: skipping a path that cannot be handed over: %s", bytes.left(200).constData());
            continue;
        }
        if (body.size() + bytes.size() + 1 > kMaxMessageBytes) {
            qWarning("quirepad: too many files at once; the rest are not opened");
            break;
        }
        body += bytes;
        body += '\0';
    }
    QByteArray message(kHeaderBytes, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), message.data());
    return message + body;
}

QStringList decodeBody(const QByteArray& body)
{
    QStringList paths;
    for (const QByteArray& bytes : body.split('\0')) {
        if (bytes.isEmpty() || bytes.size() > kMaxPathBytes || !bytes.startsWith('/'))
            continue;
        paths.append(QFile::decodeName(bytes));
    }
    return paths;
}

HandOver handOverToRunningInstance(const QStringList& absolutePaths, const QString& path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return HandOver::noInstance;
    socket.write(encodeMessage(absolutePaths));
    if (!socket.waitForBytesWritten(kReplyTimeoutMs))
        return HandOver::failed;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(kReplyTimeoutMs))
            return HandOver::failed;
    }
    char answer = 0;
    socket.getChar(&answer);
    return answer == kConfirmation ? HandOver::delivered : HandOver::failed;
}

Server::Server(QObject* parent)
    : QObject(parent)
    , server_(new QLocalServer(this))
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            socket->setReadBufferSize(kHeaderBytes + kMaxMessageBytes);
            buffers_.insert(socket, {});
            // A client that stops talking is dropped.
            QTimer::singleShot(kReplyTimeoutMs, socket, [socket] { socket->abort(); });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
                buffers_.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

bool Server::listen(const QString& path)
{
    // Listening replaces whatever file is at the path, so first make sure no
    // running instance answers there; a file nobody serves is left over from
    // a process that ended without removing it.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(kConnectTimeoutMs))
        return false;
    QLocalServer::removeServer(path);
    return server_->listen(path);
}

QString Server::errorString() const
{
    return server_->errorString();
}

void Server::readFrom(QLocalSocket* socket)
{
    if (!buffers_.contains(socket))
        return;
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    if (buffer.size() < kHeaderBytes)
        return;
    const qsizetype length = qFromBigEndian<quint32>(buffer.constData());
    if (length > kMaxMessageBytes || buffer.size() > kHeaderBytes + length) {
        buffers_.remove(socket);
        socket->abort();
        return;
    }
    if (buffer.size() < kHeaderBytes + length)
        return;
    const QStringList paths = decodeBody(buffer.mid(kHeaderBytes));
    buffers_.remove(socket);
    socket->putChar(kConfirmation);
    socket->flush();
    socket->disconnectFromServer();
    if (paths.isEmpty())
        emit reopenRequested();
    else
        emit openRequested(paths);
}

} // namespace singleinstance
