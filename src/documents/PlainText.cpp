#include "documents/PlainText.h"

#include <QStringView>

#include <algorithm>

bool isControlCharacter(char16_t u)
{
    return (u < 32 && u != u'\t' && u != u'\n' && u != u'\r') || u == 127;
}

int lineNumber(int location, const QString& text)
{
    const qsizetype limit = std::min<qsizetype>(location, text.size());
    if (limit < 1)
        return 1;
    return 1 + static_cast<int>(QStringView(text).left(limit).count(QLatin1Char('\n')));
}

// Grapheme clusters always break before and after a control character (only
// CR LF joins two of the characters involved), so a control character is
// always a character of its own and a scan of the code units finds exactly
// the characters made of one control scalar; a CR LF pair is never a hit.

bool containsControlCharacters(const QString& text)
{
    for (QChar c : text) {
        if (isControlCharacter(c.unicode()))
            return true;
    }
    return false;
}

QString stripControlCharacters(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (!isControlCharacter(c.unicode()))
            result.append(c);
    }
    return result;
}
