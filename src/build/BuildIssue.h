#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// One error or warning of the build log.
struct BuildIssue {
    enum class Severity { error, warning };
    Severity severity = Severity::error;
    QString message;
    std::optional<QString> file; // as the log names it, relative to the build target's folder
    std::optional<int> line;     // 1-based

    bool operator==(const BuildIssue&) const = default;
};
