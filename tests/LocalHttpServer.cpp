#include "LocalHttpServer.h"

#include <QTimer>

#include <sys/socket.h>

LocalHttpServer::LocalHttpServer()
{
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
}

LocalHttpServer::~LocalHttpServer()
{
    for (const auto& s : sockets_) {
        if (s)
            s->abort();
    }
}

int LocalHttpServer::openConnections() const
{
    int n = 0;
    for (const auto& s : sockets_) {
        if (s && s->state() == QAbstractSocket::ConnectedState)
            ++n;
    }
    return n;
}

QString LocalHttpServer::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void LocalHttpServer::enqueue(const Response& response)
{
    queue_.append(response);
}

LocalHttpServer::Response LocalHttpServer::events(const QList<QByteArray>& chunks, Response::Ending ending)
{
    Response r;
    r.chunks = chunks;
    r.ending = ending;
    return r;
}

LocalHttpServer::Response LocalHttpServer::json(int status, const QByteArray& body)
{
    Response r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.headers = {{"Content-Type", "application/json"}};
    r.chunks = {body};
    return r;
}

void LocalHttpServer::onConnection()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        sockets_.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LocalHttpServer::onData(QTcpSocket* socket)
{
    QByteArray& in = inbox_[socket];
    in += socket->readAll();
    const qsizetype headEnd = in.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    Request req;
    const QList<QByteArray> lines = in.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    req.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = req.headers.value("content-length", "0").toLongLong();
    if (in.size() < headEnd + 4 + length)
        return;
    req.body = in.mid(headEnd + 4, length);
    in.clear();
    requests_.append(req);
    Response r;
    if (routes_.contains(req.path))
        r = routes_.value(req.path);
    else if (!queue_.isEmpty())
        r = queue_.takeFirst();
    else
        r = json(404, R"({"error":{"message":"nothing scripted"}})");
    respond(socket, r);
}

void LocalHttpServer::respond(QTcpSocket* socket, const Response& r)
{
    const bool chunked = r.ending == Response::Ending::chunkedClean || r.ending == Response::Ending::chunkedCut
        || r.ending == Response::Ending::hang || r.ending == Response::Ending::reset;
    if (!r.raw.isEmpty()) {
        socket->write(r.raw);
    } else if (r.sendHead) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
        for (const auto& [name, value] : r.headers)
            head += name + ": " + value + "\r\n";
        head += chunked ? "Transfer-Encoding: chunked\r\n" : "Connection: close\r\n";
        head += "\r\n";
        socket->write(head);
    }
    QPointer<QTcpSocket> guard(socket);
    auto chunks = std::make_shared<QList<QByteArray>>(r.chunks);
    auto step = std::make_shared<std::function<void()>>();
    *step = [guard, chunks, step, r, chunked] {
        if (!guard)
            return;
        if (!chunks->isEmpty()) {
            const QByteArray c = chunks->takeFirst();
            guard->write(chunked ? QByteArray::number(c.size(), 16) + "\r\n" + c + "\r\n" : c);
            guard->flush();
            QTimer::singleShot(r.chunkDelayMs, guard, [step] { (*step)(); });
            return;
        }
        // Drop the self-reference once the function has returned.
        QTimer::singleShot(0, [step] { *step = nullptr; });
        if (r.ending == Response::Ending::hang)
            return;
        if (r.ending == Response::Ending::reset || r.ending == Response::Ending::unframedReset) {
            // Closing with a zero linger time sends RST instead of FIN.
            guard->flush();
            const linger noLinger{1, 0};
            ::setsockopt(int(guard->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
            guard->abort();
            return;
        }
        if (r.ending == Response::Ending::chunkedClean)
            guard->write("0\r\n\r\n");
        guard->flush();
        guard->disconnectFromHost();
    };
    (*step)();
}
