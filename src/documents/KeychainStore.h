#pragma once

#include "settings/SettingsKeys.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace platform {
class SecretBackend;
}

// The user's API keys, one secret item per account name in the desktop's
// secret store. An item found only in the legacy store is moved over the
// first time it is read. Keys are never logged and never written anywhere
// else. The functions are synchronous and may be called from any thread.
namespace KeychainStore {

inline const QString kAnthropicAccount = QString::fromLatin1(settingskeys::anthropicKeyAccount);
inline const QString kOpenAIAccount = QString::fromLatin1(settingskeys::openAIKeyAccount);
inline const QString kGeminiAccount = QString::fromLatin1(settingskeys::geminiKeyAccount);

enum class Keychain { current, legacy };

// The item's bytes, or nullopt when there is none or the store is unavailable.
std::optional<QByteArray> readData(const QString& account, Keychain keychain = Keychain::current);

// Stores the bytes under the account, replacing any earlier item in one
// step; true when stored. On failure the earlier item stays readable.
bool save(const QByteArray& data, const QString& account);

// The stored key as text; nullopt when there is none, the store is
// unavailable or the bytes are not valid UTF-8.
std::optional<QString> readString(const QString& account);

// Deletes the account's item from both the current and the legacy store.
void remove(const QString& account);

// Replaces the stores the functions use (tests); nullptr restores the
// default: the Secret Service for the current store, an empty store for the
// legacy one, since this platform has no older store to migrate from.
void setBackends(std::shared_ptr<platform::SecretBackend> current, std::shared_ptr<platform::SecretBackend> legacy);

} // namespace KeychainStore
