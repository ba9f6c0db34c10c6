#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <optional>

class CommandPalette;
class QKeyEvent;
class QPlainTextEdit;

// The editor's help with characters typed in pairs and with the keys that
// shape lines, attached to one text view as an event filter: brackets and
// dollar signs pair and are over-typed, Backspace removes an empty pair,
// Return keeps the indentation and closes a \begin{…}, Tab and Backtab indent
// and outdent, and the completion palette gets the arrow keys, Return, Tab and
// Escape while it shows. Each aid is one undo step with the key that caused
// it. Input-method composition is never touched.
class TypingAids : public QObject {
    Q_OBJECT
public:
    static constexpr int kIndentWidth = 4;

    // Installs itself on the view and the palette's insertion callbacks on
    // the palette, and keeps the palette up to date with edits and caret
    // moves of the view.
    TypingAids(QPlainTextEdit* view, CommandPalette* palette, QObject* parent = nullptr);
    ~TypingAids() override;

    // "editor.autoComplete": the palette, pairing and smart Backspace. Read at
    // every use; absent counts as on.
    static bool isAutoCompleteEnabled();

    // Points the palette's insertion callbacks at this view (done on
    // construction; again when a palette shared by several views moves to
    // this one).
    void bindPalette();

    // Inserts a blank line and \end{name} after the \begin{name} at the caret.
    void insertEnvironmentSkeleton(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handleKey(QKeyEvent* event);
    bool paletteTakesKey(int key) const;
    bool handleReturn();
    void insertNewlineKeepingIndent();
    void indentLines();
    void outdentLines();
    bool deleteBackwardSmart();
    bool shouldChangeText(const QString& typed);
    bool overTypeCloser(QChar c);
    bool autoPairCharacter(QChar c);
    bool autoCloseEnvironment();
    bool hasMarkedText() const;
    bool isEscapedAt(int position) const;
    QChar charAt(int position) const;
    int textLength() const;
    // The whole text with plain line feeds, offsets as the document's.
    QStringView textView();
    // The text before position that a \begin{…} closed by the brace there
    // can lie in: the line ending at position and as far before it as a
    // name reaches. Read from the document, never the whole text: while a
    // worker copies the editor's text, reading all of it copies it here.
    QString textBeforeForEnvironment(int position) const;
    void schedulePaletteUpdate();
    bool ownsPalette() const;

    QPointer<QPlainTextEdit> view_;
    QPointer<CommandPalette> palette_;
    bool autoCompleting_ = false;
    bool updateQueued_ = false;
    quint64 pendingHideCount_ = 0;
    QString plainText_; // the last text read out of a view that keeps none
};

namespace typingaids {

// How far before its closing brace a \begin{ is looked for: environment
// names are short, and Return must not read the whole text before the caret.
inline constexpr int kMaxEnvironmentLookBack = 1024;

// The name of a \begin{name} that ends the text, followed only by blanks and
// at most one final line feed (the rule of "\begin\{([^}]+)\}[ \t]*$"), with
// the \begin{ at most kMaxEnvironmentLookBack characters before the brace.
std::optional<QString> openEnvironmentAtEnd(QStringView text);

// Whether \begin{name} at the caret is closed by a matching \end{name} after
// the position, counting nested environments of the same name.
bool isEnvironmentClosedAfter(QStringView text, int position, const QString& name);

} // namespace typingaids
