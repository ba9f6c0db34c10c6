// libsecret pulls in GLib's D-Bus headers, whose structs have a member named
// "signals"; include it before any Qt header can define that word as a macro.
#include <libsecret/secret.h>

#include "platform/SecretBackend.h"

#include <QMutexLocker>

namespace platform {

namespace {

constexpr const char* kLabelPrefix = "quirepad: ";
// The bytes are stored as given; a key is text, but nothing here relies on it.
constexpr const char* kContentType = "application/octet-stream";

const SecretSchema* schema()
{
    static const SecretSchema s = {
        "io.quirepad.app.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Errors are dropped unread: "unavailable" is all a caller needs to know.
bool failed(GError* error)
{
    if (!error)
        return false;
    g_error_free(error);
    return true;
}

} // namespace

bool LibsecretBackend::store(const QString& account, const QByteArray& data)
{
    const QByteArray accountUtf8 = account.toUtf8();
    const QByteArray label = QByteArray(kLabelPrefix) + accountUtf8;
    SecretValue* value = secret_value_new(data.constData(), data.size(), kContentType);
    GError* error = nullptr;
    // An item with the same attributes is replaced in place, never deleted first.
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &error,
                                                          "service", kService, "account", accountUtf8.constData(), nullptr);
    secret_value_unref(value);
    return !failed(error) && ok;
}

std::optional<QByteArray> LibsecretBackend::lookup(const QString& account)
{
    const QByteArray accountUtf8 = account.toUtf8();
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error,
                                                           "service", kService, "account", accountUtf8.constData(), nullptr);
    if (failed(error) || !value) {
        if (value)
            secret_value_unref(value);
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray data(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return data;
}

bool LibsecretBackend::clear(const QString& account)
{
    const QByteArray accountUtf8 = account.toUtf8();
    GError* error = nullptr;
    // FALSE without an error only means there was no item to delete.
    secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account", accountUtf8.constData(), nullptr);
    return !failed(error);
}

bool InMemorySecretBackend::store(const QString& account, const QByteArray& data)
{
    QMutexLocker lock(&mutex_);
    if (writesFail_)
        return false;
    items_.insert(account, data);
    return true;
}

std::optional<QByteArray> InMemorySecretBackend::lookup(const QString& account)
{
    QMutexLocker lock(&mutex_);
    const auto it = items_.constFind(account);
    if (it == items_.constEnd())
        return std::nullopt;
    return *it;
}

bool InMemorySecretBackend::clear(const QString& account)
{
    QMutexLocker lock(&mutex_);
    if (writesFail_)
        return false;
    items_.remove(account);
    return true;
}

void InMemorySecretBackend::setWritesFail(bool fail)
{
    QMutexLocker lock(&mutex_);
    writesFail_ = fail;
}

int InMemorySecretBackend::itemCount() const
{
    QMutexLocker lock(&mutex_);
    return static_cast<int>(items_.size());
}

} // namespace platform
