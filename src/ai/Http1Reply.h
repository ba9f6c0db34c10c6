#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QTimer>

class QAbstractSocket;

// One HTTP/1.1 exchange on a connection of its own, behind the interface of
// a network reply. Qt's own HTTP layer does not do for the AI services: it
// takes an informational answer (103 Early Hints) for the answer and drops
// the real one behind it, it sends a request again on its own when a
// connection closes before an answer, and on HTTP/2 it keeps putting
// requests on a connection the service has retired with GOAWAY, where they
// are never sent. Here the request is written once, informational answers
// are passed over, and the connection is closed when the answer ends.
//
// Signals as a network reply gives them: metaDataChanged() once the final
// status and headers are read, readyRead() and downloadProgress() for body
// bytes, and finished() once, after errorOccurred() for a failure. Failures
// before the status: the socket's error, RemoteHostClosedError for a close
// before an answer, ProtocolFailure for an answer that is not HTTP. A close
// ends a body that has neither a length nor chunks; one that has and stops
// short of its end fails with RemoteHostClosedError. The request's transfer
// time-out, when set, fails a connection silent that long with
// OperationCanceledError, as abort() does.
class Http1Reply : public QNetworkReply {
    Q_OBJECT
public:
    Http1Reply(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body, QObject* parent = nullptr);

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // The longest status line and headers of one answer.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    enum class Phase { status, headers, length, closeDelimited, chunkSize, chunkData, chunkEnd, trailers, done };

    void onConnected();
    void onReadyRead();
    void onClosed();
    void onSocketError();
    void parse();
    bool takeLine(QByteArray& line);
    // As much of the body as has come, up to the bytes still counted for it.
    QByteArray takeCounted();
    bool readStatusLine(const QByteArray& line);
    void endOfHead();
    void deliver(const QByteArray& bytes);
    void succeed();
    void failWith(NetworkError code, const QString& text);
    void touch();

    QAbstractSocket* socket_ = nullptr;
    QByteArray verb_;
    QByteArray outgoing_;
    QByteArray in_;   // received, not yet parsed
    QByteArray body_; // parsed body bytes the reader has not taken
    Phase phase_ = Phase::status;
    int status_ = -1;
    QByteArray reason_;
    QList<QPair<QByteArray, QByteArray>> headers_;
    qsizetype headBytes_ = 0;
    qint64 remaining_ = 0; // of the announced length or the current chunk
    qint64 received_ = 0;
    qint64 total_ = -1;
    bool heard_ = false; // any byte of an answer came
    bool ended_ = false;
    QTimer silence_;
};
