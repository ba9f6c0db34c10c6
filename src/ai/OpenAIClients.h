#pragma once

#include "ai/AIClientTypes.h"
#include "ai/ReplyStream.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>

// The wire format shared by OpenAI's Chat Completions service and Gemini's
// compatible endpoint.
namespace OpenAICompatible {

QJsonValue encodeContentParts(const AITurn& turn);
QJsonObject requestBody(const QList<AITurn>& messages, const QString& system, const QString& model);
EventOutcome handleEvent(const QJsonObject& event);
// Orders as a file browser does: case ignored, runs of digits compared by
// their value; negative, zero or positive.
int naturalCompare(const QString& a, const QString& b);
// Greatest first by naturalCompare, so higher version numbers come first.
void sortModelIDsDescending(QStringList& ids);
// The ids of a model list answer; nullopt when it does not have that form.
std::optional<QStringList> parseModelIDs(const QByteArray& body);

} // namespace OpenAICompatible

// OpenAI's Chat Completions service.
namespace OpenAIClient {
ReplyStream* stream(const QList<AITurn>& messages, const QString& system, const QString& model, QObject* parent = nullptr);
void listModels(QObject* context, std::function<void(QList<AIModelOption>)> done);
// done gets nullopt when the service accepts the key.
void validateKey(const QString& key, QObject* context, std::function<void(std::optional<APIError>)> done);
// The identifiers a model picker offers, sorted greatest first.
QStringList offeredModels(const QStringList& ids);
} // namespace OpenAIClient

// Gemini through its OpenAI-compatible endpoint.
namespace GeminiClient {
ReplyStream* stream(const QList<AITurn>& messages, const QString& system, const QString& model, QObject* parent = nullptr);
void listModels(QObject* context, std::function<void(QList<AIModelOption>)> done);
// done gets nullopt when the service accepts the key.
void validateKey(const QString& key, QObject* context, std::function<void(std::optional<APIError>)> done);
// The identifiers a model picker offers, sorted greatest first.
QStringList offeredModels(const QStringList& ids);
} // namespace GeminiClient
