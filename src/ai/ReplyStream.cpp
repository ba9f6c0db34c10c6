#include "ai/ReplyStream.h"

#include "ai/ChatText.h"
#include "documents/AppLog.h"
#include "documents/KeychainStore.h"
#include "platform/Settings.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

namespace {

constexpr qint64 kWholeBodyMaxBytes = 8 * 1024 * 1024;
const QString kTimedOut = QStringLiteral("The request timed out.");

QString providerName(AIProvider p)
{
    switch (p) {
    case AIProvider::openai: return QStringLiteral("OpenAI");
    case AIProvider::gemini: return QStringLiteral("Gemini");
    case AIProvider::anthropic: break;
    }
    return QStringLiteral("Anthropic");
}

int statusOf(QNetworkReply* reply)
{
    const QVariant v = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return v.isValid() ? v.toInt() : -1;
}

} // namespace

QString APIError::localizedDescription() const
{
    switch (kind) {
    case Kind::http:
        return providerName(provider) + QStringLiteral(" API error (") + QString::number(status) + QStringLiteral("): ") + text;
    case Kind::malformed:
        return QStringLiteral("Couldn't parse response: ") + text;
    case Kind::network:
        return QStringLiteral("Network error: ") + text;
    case Kind::missingKey:
        switch (provider) {
        case AIProvider::openai: return QStringLiteral("Add your OpenAI API key in Preferences \u2192 AI.");
        case AIProvider::gemini: return QStringLiteral("Add your Google AI Studio API key in Preferences \u2192 AI.");
        case AIProvider::anthropic: break;
        }
        return QStringLiteral("Add your Anthropic API key in Preferences \u2192 AI.");
    case Kind::unusableKey:
        return QStringLiteral("The stored ") + providerName(provider)
            + QStringLiteral(" API key contains characters that can't be sent. Enter it again in Preferences \u2192 AI.");
    }
    return text;
}

AITimeouts& AITimeouts::current()
{
    static AITimeouts timeouts;
    return timeouts;
}

namespace AIEndpoints {

QString settingKey(AIProvider provider)
{
    return QStringLiteral("ai.") + rawValue(provider) + QStringLiteral(".baseURL");
}

QUrl baseURL(AIProvider provider)
{
    const QString stored = platform::Settings::instance().stringValue(settingKey(provider)).trimmed();
    if (!stored.isEmpty())
        return QUrl(stored);
    switch (provider) {
    case AIProvider::openai: return QUrl(QStringLiteral("https://api.openai.com"));
    case AIProvider::gemini: return QUrl(QStringLiteral("https://generativelanguage.googleapis.com"));
    case AIProvider::anthropic: break;
    }
    return QUrl(QStringLiteral("https://api.anthropic.com"));
}

std::optional<QString> refusalFor(const QUrl& base)
{
    if (!base.isValid() || base.host().isEmpty())
        return QStringLiteral("the service address \"%1\" is not a valid address").arg(base.toDisplayString(QUrl::RemoveUserInfo));
    if (!base.userInfo().isEmpty())
        return QStringLiteral("the service address must not hold a user name or password");
    const QString scheme = base.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme == QLatin1String("http")) {
        const QString host = base.host().toLower();
        if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback())
            return std::nullopt;
        return QStringLiteral("plain http is allowed only for this computer; use https for %1").arg(host);
    }
    return QStringLiteral("the service address must use https");
}

} // namespace AIEndpoints

namespace AIHttp {

QString tag(AIProvider provider)
{
    return QStringLiteral("[AI/") + providerName(provider) + QLatin1Char(']');
}

QString account(AIProvider provider)
{
    switch (provider) {
    case AIProvider::openai: return KeychainStore::kOpenAIAccount;
    case AIProvider::gemini: return KeychainStore::kGeminiAccount;
    case AIProvider::anthropic: break;
    }
    return KeychainStore::kAnthropicAccount;
}

bool isSendableKey(const QString& key)
{
    for (QChar c : key) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

QString storedKey(AIProvider provider)
{
    return KeychainStore::readString(account(provider)).value_or(QString());
}

QNetworkRequest makeRequest(AIProvider provider, const QString& pathAndQuery)
{
    QUrl url = AIEndpoints::baseURL(provider);
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    const qsizetype q = pathAndQuery.indexOf(QLatin1Char('?'));
    url.setPath(basePath + (q < 0 ? pathAndQuery : pathAndQuery.left(q)));
    url.setQuery(q < 0 ? QString() : pathAndQuery.mid(q + 1));
    QNetworkRequest request(url);
    // Following a 307 would send the key and the body on to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

QNetworkAccessManager& network()
{
    static QNetworkAccessManager* manager = [] {
        auto* m = new QNetworkAccessManager;
        m->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        return m;
    }();
    return *manager;
}

void fetchWhole(QNetworkRequest request, const QByteArray& verb, const QByteArray& body, QObject* context,
                std::function<void(WholeResult)> done)
{
    if (const auto refusal = AIEndpoints::refusalFor(request.url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery))) {
        QTimer::singleShot(0, context, [done, refusal] { done(WholeResult{-1, {}, *refusal}); });
        return;
    }
    request.setTransferTimeout(AITimeouts::current().firstResponseMs);
    QNetworkReply* reply = body.isNull() && verb == "GET" ? network().get(request) : network().sendCustomRequest(request, verb, body);
    QPointer<QObject> guard(context);
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64) {
        if (received > kWholeBodyMaxBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard, done, tooLarge] {
        reply->deleteLater();
        if (guard.isNull())
            return;
        WholeResult result;
        result.status = statusOf(reply);
        if (*tooLarge) {
            result.status = -1;
            result.failure = QStringLiteral("the answer was too large");
        } else if (result.status < 0) {
            if (reply->error() != QNetworkReply::NoError)
                result.failure = reply->error() == QNetworkReply::OperationCanceledError ? kTimedOut : reply->errorString();
        } else if (reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::RemoteHostClosedError
                   && reply->error() < QNetworkReply::ContentAccessDenied) {
            // A failure below the HTTP level after the status arrived.
            result.failure = reply->errorString();
        }
        if (!result.failure)
            result.body = reply->readAll();
        done(std::move(result));
    });
}

std::optional<APIError> judgeKeyCheck(AIProvider provider, const WholeResult& result, QList<int> rejectionStatuses)
{
    if (result.failure)
        return APIError{provider, APIError::Kind::network, 0, *result.failure};
    if (result.status < 0)
        return APIError{provider, APIError::Kind::malformed, 0, QStringLiteral("no HTTP response")};
    if (rejectionStatuses.contains(result.status))
        return APIError{provider, APIError::Kind::http, result.status, QStringLiteral("Invalid API key.")};
    if (result.status != 200) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(result.body);
        if (decoder.hasError())
            text.clear();
        return APIError{provider, APIError::Kind::http, result.status, text};
    }
    return std::nullopt;
}

} // namespace AIHttp

ReplyStream::ReplyStream(StreamProfile profile, QString account, QNetworkRequest request, QByteArray body, QObject* parent)
    : QObject(parent), profile_(std::move(profile)), account_(std::move(account)), request_(std::move(request)), body_(std::move(body))
{
    idle_.setSingleShot(true);
    total_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, &ReplyStream::timedOut);
    connect(&total_, &QTimer::timeout, this, &ReplyStream::timedOut);
    QTimer::singleShot(0, this, &ReplyStream::start);
}

ReplyStream::~ReplyStream()
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void ReplyStream::start()
{
    if (ended_)
        return;
    const QString key = KeychainStore::readString(account_).value_or(QString());
    if (key.isEmpty())
        return fail(APIError{profile_.provider, APIError::Kind::missingKey, 0, {}});
    if (!AIHttp::isSendableKey(key))
        return fail(APIError{profile_.provider, APIError::Kind::unusableKey, 0, {}});
    if (const auto refusal = AIEndpoints::refusalFor(request_.url().adjusted(QUrl::RemovePath | QUrl::RemoveQuery)))
        return fail(APIError{profile_.provider, APIError::Kind::network, 0, *refusal});

    if (profile_.provider == AIProvider::anthropic)
        request_.setRawHeader("x-api-key", key.toLatin1());
    else
        request_.setRawHeader("Authorization", "Bearer " + key.toLatin1());

    const AITimeouts& t = AITimeouts::current();
    idle_.start(t.firstResponseMs);
    total_.start(t.totalMs);
    reply_ = AIHttp::network().post(request_, body_);
    body_.clear();
    connect(reply_, &QNetworkReply::readyRead, this, &ReplyStream::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &ReplyStream::onFinished);
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { idle_.start(AITimeouts::current().idleMs); });
}

void ReplyStream::onReadyRead()
{
    if (ended_ || !reply_)
        return;
    if (status_ < 0)
        status_ = statusOf(reply_);
    idle_.start(AITimeouts::current().idleMs);
    const QByteArray chunk = reply_->readAll();
    if (status_ != 200) {
        if (appendErrorBody(chunk))
            failHttp();
        return;
    }
    receive(chunk);
}

void ReplyStream::receive(const QByteArray& chunk)
{
    const QStringList lines = lines_.feed(chunk);
    for (const QString& line : lines) {
        handleLine(line);
        if (ended_)
            return;
    }
}

void ReplyStream::receiveEnd()
{
    if (ended_)
        return;
    if (const auto last = lines_.finish()) {
        handleLine(*last);
        if (ended_)
            return;
    }
    finishNormally(true);
}

void ReplyStream::onFinished()
{
    if (ended_ || !reply_)
        return;
    if (status_ < 0)
        status_ = statusOf(reply_);
    const QNetworkReply::NetworkError error = reply_->error();
    if (status_ < 0) {
        if (error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError)
            return fail(APIError{profile_.provider, APIError::Kind::malformed, 0, QStringLiteral("no HTTP response")});
        if (error != QNetworkReply::NoError)
            return fail(APIError{profile_.provider, APIError::Kind::network, 0, reply_->errorString()});
        return fail(APIError{profile_.provider, APIError::Kind::malformed, 0, QStringLiteral("no HTTP response")});
    }
    const QByteArray rest = reply_->readAll();
    if (status_ != 200) {
        appendErrorBody(rest);
        if (!errorBodyFull_) {
            if (const auto last = lines_.finish())
                errorText_ += *last + QLatin1Char('\n');
        }
        return failHttp();
    }
    receive(rest);
    if (ended_)
        return;
    // A body cut off by the server reads as a body that ended; any other
    // failure while reading is a network error.
    if (error != QNetworkReply::NoError && error != QNetworkReply::RemoteHostClosedError)
        return fail(APIError{profile_.provider, APIError::Kind::network, 0, reply_->errorString()});
    receiveEnd();
}

void ReplyStream::handleLine(const QString& line)
{
    const auto payload = ssePayload(line);
    if (!payload)
        return;
    if (*payload == QLatin1String("[DONE]")) {
        if (profile_.doneEnds)
            finishNormally(false);
        return;
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(payload->toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return;
    EventOutcome outcome = profile_.handleEvent(doc.object());
    for (const QString& p : std::as_const(outcome.pieces)) {
        emit piece(p);
        if (ended_) // the consumer aborted
            return;
    }
    if (outcome.end == EventOutcome::End::normal)
        finishNormally(false);
    else if (outcome.end == EventOutcome::End::error)
        fail(outcome.error);
}

// Gathers whole lines of an error body until it holds enough characters,
// and never more than a fixed number of bytes. True when enough is read.
bool ReplyStream::appendErrorBody(const QByteArray& chunk)
{
    if (errorBodyFull_)
        return true;
    for (const QString& line : lines_.feed(chunk)) {
        errorText_ += line + QLatin1Char('\n');
        errorGraphemes_ += ChatText::graphemeCount(line) + 1;
        if (errorGraphemes_ >= kErrorBodyMinGraphemes)
            return errorBodyFull_ = true;
    }
    if (errorText_.toUtf8().size() + lines_.pendingBytes() > kErrorBodyMaxBytes) {
        if (const auto partial = lines_.finish()) {
            QByteArray bytes = partial->toUtf8().left(std::max<qsizetype>(0, kErrorBodyMaxBytes - errorText_.toUtf8().size()));
            errorText_ += QString::fromUtf8(bytes);
        }
        return errorBodyFull_ = true;
    }
    return false;
}

void ReplyStream::failHttp()
{
    appLog(profile_.tag + QStringLiteral(" HTTP ") + QString::number(status_));
    fail(APIError{profile_.provider, APIError::Kind::http, status_, errorText_});
}

void ReplyStream::fail(APIError error)
{
    if (ended_)
        return;
    if (error.kind == APIError::Kind::network)
        appLog(profile_.tag + QStringLiteral(" network error: ") + error.text);
    end();
    emit failed(error);
}

void ReplyStream::finishNormally(bool withNotice)
{
    if (ended_)
        return;
    if (withNotice)
        emit piece(AINotice::connectionClosed);
    if (ended_)
        return;
    end();
    emit finished();
}

void ReplyStream::timedOut()
{
    fail(APIError{profile_.provider, APIError::Kind::network, 0, kTimedOut});
}

void ReplyStream::abort()
{
    if (ended_)
        return;
    end();
}

void ReplyStream::end()
{
    ended_ = true;
    idle_.stop();
    total_.stop();
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }
    deleteLater();
}
