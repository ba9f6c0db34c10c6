#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

namespace platform {

// A store of small secrets, one item per account name. Every failure (no
// Secret Service, a locked or refused keyring, any other error) reads as
// "unavailable": false or nullopt, never an exception, and nothing is logged,
// since error texts may echo what was asked for.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;

    // Creates the account's item or replaces its bytes in one step, so a
    // failed store leaves the previous bytes in place.
    virtual bool store(const QString& account, const QByteArray& data) = 0;
    // nullopt when there is no item or the store cannot be reached.
    virtual std::optional<QByteArray> lookup(const QString& account) = 0;
    // True when no item is left under the account (also when there was none).
    virtual bool clear(const QString& account) = 0;
};

// Items of the desktop's Secret Service (libsecret), with the attributes
// "service" = "io.quirepad.app" and "account" = the account name. The calls
// are synchronous and may be made from any thread.
class LibsecretBackend final : public SecretBackend {
public:
    bool store(const QString& account, const QByteArray& data) override;
    std::optional<QByteArray> lookup(const QString& account) override;
    bool clear(const QString& account) override;

    static constexpr const char* kService = "io.quirepad.app";
};

// Items held in this process's memory only; nothing reaches the disk. It
// stands for a store that has nothing in it, and tests fill it and make its
// writes fail.
class InMemorySecretBackend final : public SecretBackend {
public:
    bool store(const QString& account, const QByteArray& data) override;
    std::optional<QByteArray> lookup(const QString& account) override;
    bool clear(const QString& account) override;

    // While set, store() and clear() fail and change nothing.
    void setWritesFail(bool fail);
    int itemCount() const;

private:
    mutable QMutex mutex_;
    QHash<QString, QByteArray> items_;
    bool writesFail_ = false;
};

} // namespace platform
