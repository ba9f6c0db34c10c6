#include "editor/TypingAids.h"

#include "editor/CommandPalette.h"
#include "editor/EditorTextView.h"
#include "platform/Settings.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

const QString kAutoCompleteKey = QStringLiteral("editor.autoComplete");
const QString kIndent = QString(TypingAids::kIndentWidth, u' ');

QChar closerFor(QChar opener)
{
    switch (opener.unicode()) {
    case '{': return u'}';
    case '[': return u']';
    case '(': return u')';
    case '$': return u'$';
    default: return QChar();
    }
}

bool isCloser(QChar c) { return c == u'}' || c == u']' || c == u')' || c == u'$'; }

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

bool escapedIn(QStringView text, int position)
{
    int run = 0;
    for (int k = position - 1; k >= 0 && text[k] == u'\\'; --k)
        ++run;
    return run % 2 == 1;
}

// The lines from the block of start to the block of last, as one text, with
// the line feed after the last line when there is one.
struct Lines {
    int start = 0;
    QString text;
};

Lines linesCovering(QTextDocument* doc, int start, int end)
{
    const QTextBlock first = doc->findBlock(start);
    const QTextBlock last = doc->findBlock(std::max(start, end - 1));
    Lines lines{first.position(), {}};
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        lines.text += b.text();
        if (b == last) {
            if (b.next().isValid())
                lines.text += u'\n';
            break;
        }
        lines.text += u'\n';
    }
    return lines;
}

// Applies a per-line change to the lines, keeping a final line feed.
template <typename Change>
QString mapLines(const QString& block, Change change)
{
    const bool finalFeed = block.endsWith(u'\n');
    QStringList pieces = block.split(u'\n');
    if (finalFeed)
        pieces.removeLast();
    for (QString& piece : pieces)
        piece = change(piece);
    QString result = pieces.join(u'\n');
    if (finalFeed)
        result += u'\n';
    return result;
}

// Replaces [start, end) with text as one undo step and leaves the caret (or
// the given selection) where asked.
void replaceRange(QPlainTextEdit* view, int start, int end, const QString& text, int caret, int anchor = -1)
{
    // Placed before the edit block opens: an undo puts the caret back where
    // the block began.
    QTextCursor c(view->document());
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    c.beginEditBlock();
    c.insertText(text);
    c.endEditBlock();
    if (anchor >= 0) {
        c.setPosition(anchor);
        c.setPosition(caret, QTextCursor::KeepAnchor);
    } else {
        c.setPosition(caret);
    }
    view->setTextCursor(c);
}

} // namespace

namespace typingaids {

std::optional<QString> openEnvironmentAtEnd(QStringView text)
{
    int end = int(text.size());
    if (end > 0 && text[end - 1] == u'\n')
        --end; // the end anchor also holds before a final line feed
    int i = end;
    while (i > 0 && isBlank(text[i - 1]))
        --i;
    if (i == 0 || text[i - 1] != u'}')
        return std::nullopt;
    const int close = i - 1;
    // A name holds no closing brace, so the \begin{ lies after the one
    // before; no name is longer than the look-back, which keeps a Return
    // after a lone brace from reading the whole text before it.
    const int windowStart = std::max(0, close - kMaxEnvironmentLookBack);
    const QStringView window = text.mid(windowStart, close - windowStart);
    const int previousClose = int(window.lastIndexOf(u'}'));
    const int begin = int(window.indexOf(u"\\begin{", previousClose + 1));
    if (begin < 0)
        return std::nullopt;
    const int nameStart = windowStart + begin + 7;
    if (nameStart >= close)
        return std::nullopt;
    return text.mid(nameStart, close - nameStart).toString();
}

bool isEnvironmentClosedAfter(QStringView text, int position, const QString& name)
{
    const QString begin = QStringLiteral("begin{") + name + u'}';
    const QString end = QStringLiteral("end{") + name + u'}';
    int depth = 1;
    for (int k = text.indexOf(u'\\', position); k >= 0; k = text.indexOf(u'\\', k + 1)) {
        const QStringView rest = text.mid(k + 1);
        if (rest.startsWith(begin)) {
            ++depth;
            k += int(begin.size());
        } else if (rest.startsWith(end)) {
            if (--depth == 0)
                return true;
            k += int(end.size());
        }
    }
    return false;
}

} // namespace typingaids

TypingAids::TypingAids(QPlainTextEdit* view, CommandPalette* palette, QObject* parent)
    : QObject(parent)
    , view_(view)
    , palette_(palette)
{
    view->installEventFilter(this);
    bindPalette();

    // Colouring marks text dirty without editing it; only edits (which move
    // the document's revision) update the palette.
    QTextDocument* doc = view->document();
    connect(doc, &QTextDocument::contentsChange, this, [this, doc, revision = doc->revision()](int, int, int) mutable {
        if (doc->revision() == revision)
            return;
        revision = doc->revision();
        // A text installed by the editor itself (a reload) is no typing
        // either, nor is an undo or redo: those close the list.
        const auto* editorView = qobject_cast<const EditorTextView*>(view_.data());
        if (editorView && editorView->isUndoingOrRedoing()) {
            if (ownsPalette())
                palette_->hide();
            return;
        }
        if (!(editorView && editorView->isSettingText()))
            schedulePaletteUpdate();
    });
    // Caret and selection moves refresh a showing palette but never open one.
    // A move caused by an edit waits for the update the edit queued: the
    // caret may pass through a place with no context on its way (a pair is
    // inserted, then the caret steps between), and hiding there would drop
    // the list that the finished edit asks for.
    const auto followSelection = [this] {
        if (!ownsPalette() || !palette_->isShowing() || updateQueued_)
            return;
        if (isAutoCompleteEnabled() && view_)
            palette_->update(view_);
        else
            palette_->hide();
    };
    connect(view, &QPlainTextEdit::cursorPositionChanged, this, followSelection);
    connect(view, &QPlainTextEdit::selectionChanged, this, followSelection);
}

void TypingAids::bindPalette()
{
    if (!palette_)
        return;
    palette_->onInsert = [this](const QString& text, palette::CharRange range) {
        if (!view_ || view_->isReadOnly())
            return;
        autoCompleting_ = true;
        const int end = std::min(range.location + range.length, textLength());
        replaceRange(view_, range.location, end, text, range.location + int(text.size()));
        autoCompleting_ = false;
    };
    palette_->onAcceptBeginEnvironment = [this](const QString& name) { insertEnvironmentSkeleton(name); };
    palette_->callbackOwner = this;
}

TypingAids::~TypingAids()
{
    if (view_)
        view_->removeEventFilter(this);
    if (ownsPalette()) {
        palette_->onInsert = nullptr;
        palette_->onAcceptBeginEnvironment = nullptr;
    }
}

bool TypingAids::ownsPalette() const
{
    return palette_ && palette_->callbackOwner == this;
}

bool TypingAids::isAutoCompleteEnabled()
{
    return platform::Settings::instance().boolValue(kAutoCompleteKey, true);
}

void TypingAids::schedulePaletteUpdate()
{
    if (!ownsPalette())
        return;
    // After the edit has settled (the caret is placed after the text changes);
    // a hide in between (an accepted row) makes the update stale.
    pendingHideCount_ = palette_->hideCount();
    if (updateQueued_)
        return;
    updateQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            updateQueued_ = false;
            if (!view_ || !ownsPalette() || palette_->hideCount() != pendingHideCount_)
                return;
            if (isAutoCompleteEnabled())
                palette_->update(view_);
            else
                palette_->hide();
        },
        Qt::QueuedConnection);
}

bool TypingAids::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != view_)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // While the palette shows, its keys must reach the view, not a shortcut.
        auto* key = static_cast<QKeyEvent*>(event);
        if (paletteTakesKey(key->key()) && key->modifiers() == Qt::NoModifier && !hasMarkedText()) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress)
        return handleKey(static_cast<QKeyEvent*>(event));
    return false;
}

bool TypingAids::paletteTakesKey(int key) const
{
    if (!ownsPalette() || !palette_->isShowing())
        return false;
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter
        || key == Qt::Key_Tab || key == Qt::Key_Escape;
}

bool TypingAids::hasMarkedText() const
{
    const QTextLayout* layout = view_->textCursor().block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

QChar TypingAids::charAt(int position) const
{
    const QChar c = view_->document()->characterAt(position);
    return c == QChar::ParagraphSeparator ? QChar(u'\n') : c;
}

QStringView TypingAids::textView()
{
    // The editor's view keeps its text as one string at no cost; any other
    // view is read out once.
    if (const auto* editorView = qobject_cast<const EditorTextView*>(view_.data()))
        return editorView->shownText();
    plainText_ = view_->document()->toPlainText();
    return plainText_;
}

QString TypingAids::textBeforeForEnvironment(int position) const
{
    QTextDocument* doc = view_->document();
    // A caret at a line's start ends the line before it (after its break).
    const QTextBlock line = doc->findBlock(std::max(position - 1, 0));
    const int start = std::max(0, line.position() - typingaids::kMaxEnvironmentLookBack - 1);
    QTextCursor c(doc);
    c.setPosition(start);
    c.setPosition(position, QTextCursor::KeepAnchor);
    return c.selectedText().replace(QChar::ParagraphSeparator, u'\n');
}

int TypingAids::textLength() const
{
    return view_->document()->characterCount() - 1;
}

bool TypingAids::isEscapedAt(int position) const
{
    int run = 0;
    for (int k = position - 1; k >= 0 && charAt(k) == u'\\'; --k)
        ++run;
    return run % 2 == 1;
}

bool TypingAids::handleKey(QKeyEvent* event)
{
    if (!view_ || view_->isReadOnly() || hasMarkedText())
        return false;
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = mods == Qt::NoModifier;
    const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;

    if (ownsPalette() && palette_->isShowing() && plain) {
        if (key == Qt::Key_Up) {
            palette_->moveUp();
            return true;
        }
        if (key == Qt::Key_Down) {
            palette_->moveDown();
            return true;
        }
        if ((isReturn || key == Qt::Key_Tab) && palette_->accept())
            return true;
        if (key == Qt::Key_Escape) {
            palette_->hide();
            return true;
        }
    }

    // Shift+Return would insert a soft line separator, which LaTeX source
    // has no use for: it is a line break like Return.
    if (isReturn && (mods & ~Qt::ShiftModifier) == Qt::NoModifier)
        return handleReturn();
    if (key == Qt::Key_Tab && plain) {
        indentLines();
        return true;
    }
    if (key == Qt::Key_Backtab && (mods & ~Qt::ShiftModifier) == Qt::NoModifier) {
        outdentLines();
        return true;
    }
    if (key == Qt::Key_Backspace && plain)
        return deleteBackwardSmart();

    const QString typed = event->text();
    if (typed.size() == 1 && !(mods & (Qt::ControlModifier | Qt::MetaModifier)) && typed[0].isPrint())
        return !shouldChangeText(typed);
    return false;
}

bool TypingAids::handleReturn()
{
    const QTextCursor cursor = view_->textCursor();
    if (cursor.hasSelection()) {
        insertNewlineKeepingIndent();
        return true;
    }
    // The \begin{…} test reads back from the caret only as far as it needs.
    if (!typingaids::openEnvironmentAtEnd(textBeforeForEnvironment(cursor.position()))) {
        insertNewlineKeepingIndent();
        return true;
    }
    if (isAutoCompleteEnabled() && autoCloseEnvironment())
        return true;
    // A plain line break, without indentation.
    QTextCursor c = view_->textCursor();
    c.beginEditBlock();
    c.insertText(QStringLiteral("\n"));
    c.endEditBlock();
    view_->setTextCursor(c);
    return true;
}

void TypingAids::insertNewlineKeepingIndent()
{
    const QTextCursor cursor = view_->textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    const QTextBlock block = view_->document()->findBlock(start);
    const QString line = block.text();
    const int before = start - block.position();

    autoCompleting_ = true;
    if (before > 0 && std::all_of(line.begin(), line.begin() + before, isBlank)) {
        // Return inside the leading blanks: the blanks before the caret go,
        // and the new line starts without indentation.
        replaceRange(view_, block.position(), start, QStringLiteral("\n"), block.position() + 1);
    } else {
        int indent = 0;
        while (indent < line.size() && isBlank(line[indent]))
            ++indent;
        const QString text = u'\n' + line.left(indent);
        replaceRange(view_, start, end, text, start + int(text.size()));
    }
    autoCompleting_ = false;
}

void TypingAids::indentLines()
{
    const QTextCursor cursor = view_->textCursor();
    autoCompleting_ = true;
    if (!cursor.hasSelection()) {
        replaceRange(view_, cursor.position(), cursor.position(), kIndent, cursor.position() + kIndentWidth);
    } else {
        const Lines lines = linesCovering(view_->document(), cursor.selectionStart(), cursor.selectionEnd());
        const QString result = mapLines(lines.text, [](const QString& piece) { return kIndent + piece; });
        replaceRange(view_, lines.start, lines.start + int(lines.text.size()), result,
                     lines.start + int(result.size()), lines.start);
    }
    autoCompleting_ = false;
}

void TypingAids::outdentLines()
{
    const QTextCursor cursor = view_->textCursor();
    const Lines lines = linesCovering(view_->document(), cursor.selectionStart(), cursor.selectionEnd());
    const QString result = mapLines(lines.text, [](const QString& piece) {
        if (piece.startsWith(kIndent))
            return piece.mid(kIndentWidth);
        if (piece.startsWith(u'\t'))
            return piece.mid(1);
        return piece;
    });
    if (result == lines.text)
        return;
    autoCompleting_ = true;
    replaceRange(view_, lines.start, lines.start + int(lines.text.size()), result, lines.start + int(result.size()),
                 lines.start);
    autoCompleting_ = false;
}

bool TypingAids::deleteBackwardSmart()
{
    if (!isAutoCompleteEnabled())
        return false;
    const QTextCursor cursor = view_->textCursor();
    const int c = cursor.position();
    const int length = textLength();
    if (cursor.hasSelection() || c < 1 || c >= length)
        return false;
    const QChar p = charAt(c - 1);
    const QChar n = charAt(c);
    const QChar closer = closerFor(p);
    if (closer.isNull())
        return false;
    int start;
    int count;
    if (p != u'$' && isEscapedAt(c - 1) && c + 1 < length && n == u'\\' && charAt(c + 1) == closer) {
        start = c - 2; // backslash, opener, backslash, closer
        count = 4;
    } else if (n == closer) {
        start = c - 1;
        count = 2;
    } else {
        return false;
    }
    autoCompleting_ = true;
    replaceRange(view_, start, start + count, QString(), start);
    autoCompleting_ = false;
    return true;
}

bool TypingAids::shouldChangeText(const QString& typed)
{
    if (autoCompleting_ || !isAutoCompleteEnabled())
        return true;
    const QChar c = typed[0];
    if (overTypeCloser(c) || autoPairCharacter(c))
        return false;
    return true;
}

bool TypingAids::overTypeCloser(QChar c)
{
    QTextCursor cursor = view_->textCursor();
    if (!isCloser(c) || cursor.hasSelection() || cursor.position() >= textLength() || charAt(cursor.position()) != c)
        return false;
    cursor.movePosition(QTextCursor::NextCharacter);
    view_->setTextCursor(cursor);
    return true;
}

bool TypingAids::autoPairCharacter(QChar c)
{
    const QChar closer = closerFor(c);
    const QTextCursor cursor = view_->textCursor();
    if (closer.isNull() || cursor.hasSelection())
        return false;
    const int loc = cursor.position();
    const QString line = cursor.block().text();
    QString insertion;
    if (isEscapedAt(loc)) {
        if (c == u'$')
            return false; // \$ is a plain dollar sign
        insertion = QString(c) + u'\\' + closer;
    } else if (c == u'$') {
        int dollars = 0;
        for (int k = 0; k < line.size(); ++k) {
            if (line[k] == u'$' && !escapedIn(line, k))
                ++dollars;
        }
        if (dollars % 2 == 1)
            return false; // this dollar closes an open formula
        insertion = QStringLiteral("$$");
    } else {
        if (line.count(c) < line.count(closer))
            return false; // the opener is taken to match a closer already there
        insertion = QString(c) + closer;
    }
    autoCompleting_ = true;
    replaceRange(view_, loc, loc, insertion, loc + 1);
    autoCompleting_ = false;
    return true;
}

bool TypingAids::autoCloseEnvironment()
{
    const QTextCursor cursor = view_->textCursor();
    if (cursor.hasSelection())
        return false;
    const int loc = cursor.position();
    const QTextBlock block = cursor.block();
    const auto name = typingaids::openEnvironmentAtEnd(block.text().left(loc - block.position()));
    if (!name)
        return false;
    if (typingaids::isEnvironmentClosedAfter(textView(), loc, *name))
        return false;
    autoCompleting_ = true;
    replaceRange(view_, loc, loc, QStringLiteral("\n\n\\end{") + *name + u'}', loc + 1);
    autoCompleting_ = false;
    return true;
}

void TypingAids::insertEnvironmentSkeleton(const QString& name)
{
    if (!view_ || view_->isReadOnly())
        return;
    int p = view_->textCursor().position();
    if (p < textLength() && charAt(p) == u'}')
        p += 1; // step over the closing brace of \begin{name}
    autoCompleting_ = true;
    // One undo step with the completion that asked for it.
    QTextCursor c(view_->document());
    c.setPosition(p);
    c.joinPreviousEditBlock();
    c.insertText(QStringLiteral("\n\n\\end{") + name + u'}');
    c.endEditBlock();
    c.setPosition(p + 1);
    view_->setTextCursor(c);
    autoCompleting_ = false;
}
