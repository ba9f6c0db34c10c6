#pragma once

#include "ai/AIClientTypes.h"
#include "ai/ReplyStream.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>

// Anthropic's Messages service.
namespace AnthropicClient {

using Message = AITurn;

inline const QString kVersion = QStringLiteral("2023-06-01");
inline const QString kKeyCheckModel = QStringLiteral("claude-haiku-4-5");

ReplyStream* stream(const QList<Message>& messages, const QString& system, const QString& model, QObject* parent = nullptr);
void listModels(QObject* context, std::function<void(QList<AIModelOption>)> done);
// done gets nullopt when the service accepts the key.
void validateKey(const QString& key, QObject* context, std::function<void(std::optional<APIError>)> done);

int maxOutputTokens(const QString& model);
QHash<QString, int> loadModelMaxOutputs();
void mergeModelMaxOutputs(const QHash<QString, int>& sizes);

QJsonValue contentBlocks(const Message& turn);
QJsonObject attachmentBlock(const AIAttachment& attachment);
QJsonObject requestBody(const QList<Message>& messages, const QString& system, const QString& model);
EventOutcome handleEvent(const QJsonObject& event);
// The options of a model list answer; fills sizes with the reported maxima.
std::optional<QList<AIModelOption>> parseModelList(const QByteArray& body, QHash<QString, int>* sizes);

} // namespace AnthropicClient
