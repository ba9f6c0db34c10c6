#pragma once

#include "ai/AIClientTypes.h"
#include "ai/SseReader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QNetworkReply;

// What one event of a reply body asks for.
struct EventOutcome {
    enum class End { none, normal, error };
    QStringList pieces;
    End end = End::none;
    APIError error;
};

// How a provider's reply body is read.
struct StreamProfile {
    AIProvider provider = AIProvider::anthropic;
    QString tag;     // log tag, e.g. "[AI/Anthropic]"
    bool doneEnds = false; // whether the payload "[DONE]" ends the stream
    std::function<EventOutcome(const QJsonObject&)> handleEvent;
};

// The stream of text pieces of one reply. The request starts on the next turn
// of the event loop, so the caller connects first. Exactly one of finished()
// and failed() ends it, unless abort() ends it first; after the end the
// object deletes itself later.
class ReplyStream : public QObject {
    Q_OBJECT
public:
    ReplyStream(StreamProfile profile, QString account, QNetworkRequest request, QByteArray body, QObject* parent = nullptr);
    ~ReplyStream() override;

    // Cancels the request; no signal follows.
    void abort();

    // Reads a piece of a 200 answer's body, and its end. The network side
    // calls them; benchmarks feed them directly.
    void receive(const QByteArray& chunk);
    void receiveEnd();

    // Bytes of an error body read at most, whatever its lines.
    static constexpr qsizetype kErrorBodyMaxBytes = 32 * 1024;
    static constexpr qsizetype kErrorBodyMinGraphemes = 801;

signals:
    void piece(const QString& text);
    void finished();
    void failed(const APIError& error);

private:
    void start();
    void onReadyRead();
    void onFinished();
    void handleLine(const QString& line);
    bool appendErrorBody(const QByteArray& chunk);
    void failHttp();
    void fail(APIError error);
    void finishNormally();
    void timedOut();
    void end();

    StreamProfile profile_;
    QString account_;
    QNetworkRequest request_;
    QByteArray body_;
    QPointer<QNetworkReply> reply_;
    SseReader lines_;
    int droppedLines_ = 0;
    QString errorText_;
    qsizetype errorGraphemes_ = 0;
    bool errorBodyFull_ = false;
    int status_ = -1;
    bool ended_ = false;
    QTimer idle_;
    QTimer total_;
};

// The limits on waiting, in milliseconds; tests shorten them.
struct AITimeouts {
    int firstResponseMs = 60'000; // until the answer's status arrives, and whole-body requests
    int idleMs = 300'000;         // longest wait for more of a reply
    int totalMs = 1'800'000;      // longest whole reply
    static AITimeouts& current();
};

namespace AIEndpoints {

// The service's base address: the setting "ai.<provider>.baseURL" when it
// holds one (a self-hosted or test endpoint), else the production address.
QUrl baseURL(AIProvider provider);
// nullopt when the address may carry a key: https, or http to this machine.
std::optional<QString> refusalFor(const QUrl& base);
QString settingKey(AIProvider provider);

} // namespace AIEndpoints

namespace AIHttp {

QString tag(AIProvider provider);
QString account(AIProvider provider);

// A key is sent only when it is printable ASCII, so it can never add or
// break a header line.
bool isSendableKey(const QString& key);

// The stored key of the provider's account; empty when none.
QString storedKey(AIProvider provider);

// A request to base + path with the defaults every request shares: no
// redirects followed, no cookies, no cache.
QNetworkRequest makeRequest(AIProvider provider, const QString& pathAndQuery);

// Model lists wait behind every other request to the same host.
enum class Priority { normal, background };

// Starts a request with the body (empty for GET) on a connection of its own
// (Http1Reply), so that it goes out once at most: never sent again when its
// connection closes or the answer is not HTTP. With six requests to the host under way it waits
// for one of them to end. started gets the reply once the request is handed
// to the network; nothing is sent when context is gone by then or
// cancelWaiting(context) came first.
void send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body, QObject* context,
          std::function<void(QNetworkReply*)> started, Priority priority = Priority::normal,
          std::function<void()> cancelled = {});
// Drops the requests of context that still wait, without a word.
void cancelWaiting(QObject* context);
// Ends every request of context: those under way are aborted, those that
// wait are dropped and their cancelled function runs.
void cancel(QObject* context);

// One whole-body request: GET when body is null, else POST. done gets the
// status (-1 when the answer was not HTTP), the body (what came of it, when
// cut short) and, for a failure before any answer or a body cut short, its
// description.
struct WholeResult {
    int status = -1;
    QByteArray body;
    std::optional<QString> failure;
    bool cutShort = false; // the failure is a body that stopped short of its end
};
// cancel(context) ends it with a failure.
void fetchWhole(QNetworkRequest request, const QByteArray& verb, const QByteArray& body, QObject* context,
                std::function<void(WholeResult)> done, Priority priority = Priority::normal);

// Judges a key check's answer by the common rules; nullopt for success.
std::optional<APIError> judgeKeyCheck(AIProvider provider, const WholeResult& result, QList<int> rejectionStatuses);

} // namespace AIHttp
