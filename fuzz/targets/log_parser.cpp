#include "FuzzTarget.h"

#include "build/LaTeXLogParser.h"

// The build log as the log watcher reads it: raw bytes, decoded, unwrapped
// and parsed into issues.
FUZZ_TARGET(log_parser)
{
    const QByteArray bytes = input.toByteArray();
    const QString decoded = LaTeXLogParser::decodeLog(bytes);
    for (const BuildIssue& issue : LaTeXLogParser::parseBytes(bytes)) {
        FUZZ_CHECK(!issue.line || *issue.line >= 0);
        (void)issue;
    }
    const QString unwrapped = LaTeXLogParser::unwrapLogLines(decoded);
    // Unwrapping only joins lines.
    FUZZ_CHECK(unwrapped.size() <= decoded.size());
    LaTeXLogParser::parse(decoded);
}
