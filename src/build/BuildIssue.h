#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// One error or warning of the build log.
struct BuildIssue {
    enum class Severity { error, warning };

    // A new identifier per issue made, so two parses of one log never give
    // equal issues; lists identify rows by it.
    QUuid id = QUuid::createUuid();
    Severity severity = Severity::error;
    std::optional<qint64> line; // 1-based, as the log prints it
    QString message;
    std::optional<QString> file; // exactly as the log wrote it, not resolved

    bool operator==(const BuildIssue&) const = default;
};
