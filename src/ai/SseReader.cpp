#include "ai/SseReader.h"

namespace {

QString decodeLine(const char* data, qsizetype size)
{
    if (size > 0 && data[size - 1] == '\r')
        --size;
    return QString::fromUtf8(data, size);
}

bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

QStringList SseReader::feed(const QByteArray& chunk)
{
    QStringList lines;
    qsizetype from = 0;
    if (!pending_.isEmpty()) {
        const qsizetype lf = chunk.indexOf('\n');
        if (lf < 0) {
            pending_.append(chunk);
            return lines;
        }
        pending_.append(chunk.constData(), lf);
        lines.append(decodeLine(pending_.constData(), pending_.size()));
        pending_.clear();
        from = lf + 1;
    }
    while (from < chunk.size()) {
        const qsizetype lf = chunk.indexOf('\n', from);
        if (lf < 0) {
            pending_ = chunk.mid(from);
            break;
        }
        lines.append(decodeLine(chunk.constData() + from, lf - from));
        from = lf + 1;
    }
    return lines;
}

std::optional<QString> SseReader::finish()
{
    if (pending_.isEmpty())
        return std::nullopt;
    const QString line = decodeLine(pending_.constData(), pending_.size());
    pending_.clear();
    return line;
}

std::optional<QString> ssePayload(const QString& line)
{
    static const QString prefix = QStringLiteral("data:");
    if (!line.startsWith(prefix))
        return std::nullopt;
    qsizetype begin = prefix.size();
    qsizetype end = line.size();
    while (begin < end && isBlank(line.at(begin)))
        ++begin;
    while (end > begin && isBlank(line.at(end - 1)))
        --end;
    if (begin == end)
        return std::nullopt;
    return line.mid(begin, end - begin);
}
