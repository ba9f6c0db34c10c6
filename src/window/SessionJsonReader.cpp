#include "window/SessionJsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>
#include <limits>

namespace {

const QString kNotJSON = QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
const QString kMissing = QStringLiteral("The data couldn’t be read because it is missing.");
const QString kRepeatedKey = QStringLiteral("The data couldn’t be read because the key “%1” appears twice in one object.");

// Decoding stops at the first problem; the error says which kind it was.
struct DecodeFailure {
    QString description;
};

platform::Error decodeError(const QString& description)
{
    return platform::Error{QStringLiteral("session"), 4864, description};
}

QJsonValue required(const QJsonObject& object, const QString& key)
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull())
        throw DecodeFailure{kMissing};
    return v;
}

QString toString(const QJsonValue& v)
{
    if (!v.isString())
        throw DecodeFailure{kNotJSON};
    return v.toString();
}

bool toBool(const QJsonValue& v)
{
    if (!v.isBool())
        throw DecodeFailure{kNotJSON};
    return v.toBool();
}

int toInt(const QJsonValue& v)
{
    if (!v.isDouble())
        throw DecodeFailure{kNotJSON};
    const double d = v.toDouble();
    if (std::floor(d) != d || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        throw DecodeFailure{kNotJSON};
    return static_cast<int>(d);
}

QSet<QString> toStringSet(const QJsonValue& v)
{
    if (!v.isArray())
        throw DecodeFailure{kNotJSON};
    QSet<QString> set;
    for (const QJsonValue& e : v.toArray())
        set.insert(toString(e));
    return set;
}

// Absent and null both read as absent.
template <typename T>
std::optional<T> optionalValue(const QJsonObject& object, const QString& key, T (*convert)(const QJsonValue&))
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return convert(v);
}


// The longest integer it reads itself; the general reader takes longer ones.
constexpr int kMaxIntegerDigits = 10;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at p (no overlong form, no
// surrogate, nothing past U+10FFFF), or 0.
int utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (!isContinuation(p[i]))
            return 0;
    }
    return length;
}

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of the four hex digits at p, or -1.
int hexUnit(const unsigned char* p)
{
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(p[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

char16_t shortEscape(unsigned char c)
{
    switch (c) {
    case '"': return u'"';
    case '\\': return u'\\';
    case '/': return u'/';
    case 'b': return u'\b';
    case 'f': return u'\f';
    case 'n': return u'\n';
    case 'r': return u'\r';
    case 't': return u'\t';
    default: return 0;
    }
}

// A byte that stands for itself inside a string.
bool isPlainAscii(unsigned char c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : p_(reinterpret_cast<const unsigned char*>(bytes.data()))
        , end_(p_ + bytes.size())
    {
    }

    bool session(SessionData& data)
    {
        bool hasItems = false;
        const bool read = object([&](const QString& key) {
            if (key == QLatin1String("items")) {
                hasItems = true;
                return array([&] {
                    SessionItem item;
                    if (!this->item(item))
                        return false;
                    data.items.append(std::move(item));
                    return true;
                });
            }
            if (key == QLatin1String("selectedIndex"))
                return integer(data.selectedIndex.emplace());
            if (key == QLatin1String("outlineExpansion"))
                return stringSet(data.outlineExpansion.emplace());
            if (key == QLatin1String("seenOutlineIDs"))
                return stringSet(data.seenOutlineIDs.emplace());
            if (key == QLatin1String("outlineExpansionDirty"))
                return boolean(data.outlineExpansionDirty.emplace());
            return false;
        });
        skipSpace();
        return read && hasItems && p_ == end_;
    }

private:
    void skipSpace()
    {
        while (p_ < end_ && isSpace(char(*p_)))
            ++p_;
    }

    bool take(char c)
    {
        skipSpace();
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }

    // Calls member for each key, which reads its value. A key met twice
    // leaves the plain form; the general reader refuses it.
    template <typename Member>
    bool object(Member member)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        QStringList seen;
        do {
            QString key;
            if (!string(key) || seen.contains(key) || !take(':') || !member(key))
                return false;
            seen.append(key);
        } while (take(','));
        return take('}');
    }

    template <typename Element>
    bool array(Element element)
    {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        do {
            if (!element())
                return false;
        } while (take(','));
        return take(']');
    }

    bool item(SessionItem& item)
    {
        bool name = false, content = false, pinned = false, cursor = false;
        const bool read = object([&](const QString& key) {
            if (key == QLatin1String("name"))
                return name = string(item.name);
            if (key == QLatin1String("content"))
                return content = string(item.content);
            if (key == QLatin1String("urlString"))
                return string(item.urlString.emplace());
            if (key == QLatin1String("isPinned"))
                return pinned = boolean(item.isPinned);
            if (key == QLatin1String("cursorLocation"))
                return cursor = integer(item.cursorLocation);
            if (key == QLatin1String("unsavedEdits"))
                return boolean(item.unsavedEdits);
            if (key == QLatin1String("lastSavedContent"))
                return string(item.lastSavedContent.emplace());
            if (key == QLatin1String("savedTextDigest"))
                return string(item.savedTextDigest.emplace());
            if (key == QLatin1String("diskTextUnsettled"))
                return boolean(item.diskTextUnsettled);
            return false;
        });
        return read && name && content && pinned && cursor;
    }

    bool literal(const char* word)
    {
        for (; *word; ++word, ++p_) {
            if (p_ == end_ || *p_ != static_cast<unsigned char>(*word))
                return false;
        }
        return true;
    }

    bool boolean(bool& value)
    {
        skipSpace();
        if (p_ == end_)
            return false;
        value = *p_ == 't';
        return literal(value ? "true" : "false");
    }

    // -?(0|[1-9][0-9]*) that an int holds, followed by neither a digit, a
    // fraction nor an exponent.
    bool integer(int& value)
    {
        skipSpace();
        const bool negative = p_ < end_ && *p_ == '-';
        if (negative)
            ++p_;
        const unsigned char* digits = p_;
        qint64 n = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9' && p_ - digits < kMaxIntegerDigits)
            n = n * 10 + (*p_++ - '0');
        if (p_ == digits || p_ == end_ || (*digits == '0' && p_ - digits > 1))
            return false;
        if ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E')
            return false;
        if (negative)
            n = -n;
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return false;
        value = static_cast<int>(n);
        return true;
    }

    bool stringSet(QSet<QString>& set)
    {
        return array([&] {
            QString s;
            if (!string(s))
                return false;
            set.insert(std::move(s));
            return true;
        });
    }

    // A string: first measured (and checked) in UTF-16 code units, then
    // written into a string of exactly that size.
    bool string(QString& out)
    {
        if (!take('"'))
            return false;
        const unsigned char* start = p_;
        qsizetype units = 0;
        const unsigned char* q = start;
        while (true) {
            const unsigned char* run = q;
            while (q < end_ && isPlainAscii(*q))
                ++q;
            units += q - run;
            if (q == end_)
                return false;
            if (*q == '"')
                break;
            if (*q == '\\') {
                if (end_ - q < 2)
                    return false;
                if (q[1] == 'u') {
                    if (end_ - q < 6 || hexUnit(q + 2) < 0)
                        return false;
                    q += 6;
                } else if (shortEscape(q[1])) {
                    q += 2;
                } else {
                    return false;
                }
                ++units;
                continue;
            }
            const int length = utf8Length(q, end_);
            if (length == 0)
                return false; // a control character or bytes that are not UTF-8
            // A byte order mark in a string is left to the general reader,
            // which has to see it written as an escape first.
            if (length == 3 && q[0] == 0xEF && q[1] == 0xBB && q[2] == 0xBF)
                return false;
            units += length == 4 ? 2 : 1;
            q += length;
        }
        const unsigned char* close = q;

        out = QString(units, Qt::Uninitialized);
        char16_t* o = reinterpret_cast<char16_t*>(out.data());
        for (q = start; q < close;) {
            const unsigned char c = *q;
            if (isPlainAscii(c)) {
                *o++ = c;
                ++q;
            } else if (c == '\\') {
                if (q[1] == 'u') {
                    *o++ = char16_t(hexUnit(q + 2));
                    q += 6;
                } else {
                    *o++ = shortEscape(q[1]);
                    q += 2;
                }
            } else if (c < 0xE0) {
                *o++ = char16_t(((c & 0x1F) << 6) | (q[1] & 0x3F));
                q += 2;
            } else if (c < 0xF0) {
                *o++ = char16_t(((c & 0x0F) << 12) | ((q[1] & 0x3F) << 6) | (q[2] & 0x3F));
                q += 3;
            } else {
                const char32_t u = ((c & 0x07) << 18) | ((q[1] & 0x3F) << 12) | ((q[2] & 0x3F) << 6) | (q[3] & 0x3F);
                *o++ = QChar::highSurrogate(u);
                *o++ = QChar::lowSurrogate(u);
                q += 4;
            }
        }
        p_ = close + 1;
        return true;
    }

    const unsigned char* p_;
    const unsigned char* end_;
};

// Finds a key given twice in the session object or in one of its tabs. Qt's
// reader keeps the last of them without a word, so a hand-merged file with
// "items" twice would come back as whichever list came last. Runs over bytes
// that Qt's reader has taken, so it only has to find its way, not judge; it
// gives up (nothing found) at anything it does not expect.
class RepeatedKeyFinder {
public:
    explicit RepeatedKeyFinder(const QByteArray& bytes)
        : p_(bytes.constData())
        , end_(p_ + bytes.size())
    {
    }

    std::optional<QString> find()
    {
        if (end_ - p_ >= 3 && QByteArrayView(p_, 3) == "\xEF\xBB\xBF")
            p_ += 3;
        std::optional<QString> repeated;
        object([&](const QString& key) {
            skipSpace();
            if (key != QLatin1String("items") || !take('['))
                return skipValue();
            skipSpace();
            if (take(']'))
                return true;
            do {
                skipSpace();
                if (p_ < end_ && *p_ == '{') {
                    if (!object([&](const QString&) { return skipValue(); }, &repeated))
                        return false;
                } else if (!skipValue()) {
                    return false;
                }
                skipSpace();
            } while (take(','));
            return take(']');
        }, &repeated);
        return repeated;
    }

private:
    void skipSpace()
    {
        while (p_ < end_ && isSpace(*p_))
            ++p_;
    }

    bool take(char c)
    {
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }

    // The string at p_, quotes and all, left unread.
    bool skipString(QByteArrayView* token = nullptr)
    {
        const char* start = p_;
        if (!take('"'))
            return false;
        while (p_ < end_ && *p_ != '"')
            p_ += *p_ == '\\' ? 2 : 1;
        if (p_ >= end_)
            return false;
        ++p_;
        if (token)
            *token = QByteArrayView(start, p_ - start);
        return true;
    }

    // One value of any kind, nested ones counted rather than descended into.
    bool skipValue()
    {
        skipSpace();
        if (p_ == end_)
            return false;
        if (*p_ == '"')
            return skipString();
        if (*p_ != '{' && *p_ != '[') {
            // A number, true, false or null.
            const char* start = p_;
            while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && !isSpace(*p_))
                ++p_;
            return p_ > start;
        }
        int depth = 0;
        while (p_ < end_) {
            const char c = *p_;
            if (c == '"') {
                if (!skipString())
                    return false;
                continue;
            }
            ++p_;
            if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return true;
            }
        }
        return false;
    }

    // The key as Qt's reader has it; escapes are left to that reader.
    static QString keyText(QByteArrayView token)
    {
        if (!token.contains('\\'))
            return QString::fromUtf8(token.sliced(1, token.size() - 2));
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + token.toByteArray() + ']');
        return doc.array().at(0).toString();
    }

    // Walks the members of the object at p_, calling member with p_ at each
    // value; the first key met twice goes into repeated.
    template <typename Member>
    bool object(Member member, std::optional<QString>* repeated)
    {
        skipSpace();
        if (!take('{'))
            return false;
        skipSpace();
        if (take('}'))
            return true;
        QSet<QString> keys;
        do {
            skipSpace();
            QByteArrayView token;
            if (!skipString(&token))
                return false;
            const QString key = keyText(token);
            if (keys.contains(key)) {
                *repeated = key;
                return false;
            }
            keys.insert(key);
            skipSpace();
            if (!take(':') || !member(key))
                return false;
            skipSpace();
        } while (take(','));
        return take('}');
    }

    const char* p_;
    const char* end_;
};

// U+FEFF written as itself inside a string, as an earlier version wrote it,
// is a character of the text; Qt's reader takes one that opens a string for
// the mark of an encoding and drops it. Written as the escape it reads as
// itself. Outside a string, where JSON allows none, the escape is refused
// alike; one that opens the file stays, and is skipped as before.
QByteArray withByteOrderMarksEscaped(const QByteArray& bytes)
{
    static const QByteArray mark("\xEF\xBB\xBF");
    const qsizetype from = bytes.startsWith(mark) ? mark.size() : 0;
    if (bytes.indexOf(mark, from) < 0)
        return bytes;
    return bytes.left(from) + bytes.mid(from).replace(mark, QByteArrayLiteral("\\ufeff"));
}

} // namespace

std::optional<SessionData> readPlainSession(QByteArrayView bytes)
{
    SessionData data;
    if (!Reader(bytes).session(data))
        return std::nullopt;
    return data;
}

platform::Expected<SessionData> readSessionWithJsonReader(const QByteArray& bytes)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(withByteOrderMarksEscaped(bytes), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return decodeError(kNotJSON);
    if (const std::optional<QString> key = RepeatedKeyFinder(bytes).find())
        return decodeError(kRepeatedKey.arg(*key));
    try {
        const QJsonObject root = doc.object();
        SessionData data;
        const QJsonValue items = required(root, QStringLiteral("items"));
        if (!items.isArray())
            throw DecodeFailure{kNotJSON};
        for (const QJsonValue& v : items.toArray()) {
            if (!v.isObject())
                throw DecodeFailure{kNotJSON};
            const QJsonObject o = v.toObject();
            SessionItem item;
            item.name = toString(required(o, QStringLiteral("name")));
            item.content = toString(required(o, QStringLiteral("content")));
            item.urlString = optionalValue<QString>(o, QStringLiteral("urlString"), toString);
            item.isPinned = toBool(required(o, QStringLiteral("isPinned")));
            item.cursorLocation = toInt(required(o, QStringLiteral("cursorLocation")));
            item.unsavedEdits = optionalValue<bool>(o, QStringLiteral("unsavedEdits"), toBool).value_or(false);
            item.lastSavedContent = optionalValue<QString>(o, QStringLiteral("lastSavedContent"), toString);
            item.savedTextDigest = optionalValue<QString>(o, QStringLiteral("savedTextDigest"), toString);
            item.diskTextUnsettled = optionalValue<bool>(o, QStringLiteral("diskTextUnsettled"), toBool).value_or(false);
            data.items.append(item);
        }
        data.selectedIndex = optionalValue<int>(root, QStringLiteral("selectedIndex"), toInt);
        data.outlineExpansion = optionalValue<QSet<QString>>(root, QStringLiteral("outlineExpansion"), toStringSet);
        data.seenOutlineIDs = optionalValue<QSet<QString>>(root, QStringLiteral("seenOutlineIDs"), toStringSet);
        data.outlineExpansionDirty = optionalValue<bool>(root, QStringLiteral("outlineExpansionDirty"), toBool);
        return data;
    } catch (const DecodeFailure& failure) {
        return decodeError(failure.description);
    }
}

