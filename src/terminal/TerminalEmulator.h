#pragma once

#include <QByteArrayView>
#include <QList>
#include <QRgb>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

struct VTerm;
struct VTermScreen;

// One character cell as the painter needs it. Colours are resolved to RGB,
// except the default ones, which stay flagged so that a theme change
// recolours old output too.
struct TerminalCell {
    static constexpr char32_t kWideContinuation = 0xFFFFFFFF;
    enum Attribute : quint16 {
        Bold = 1,
        Italic = 2,
        Underline = 4,
        Reverse = 8,
        Strike = 16,
        DefaultFg = 32,
        DefaultBg = 64,
        // The colour is one of the 16 ANSI colours, kept by its index so that
        // the view draws it in the colours of its appearance.
        AnsiFg = 128,
        AnsiBg = 256,
    };
    static constexpr int kAnsiColors = 16;

    char32_t ch = U' '; // kWideContinuation: the right half of a wide character
    QRgb fg = 0;        // an ANSI index with AnsiFg
    QRgb bg = 0;        // an ANSI index with AnsiBg
    quint8 width = 1;
    quint16 attributes = DefaultFg | DefaultBg;

    bool has(Attribute a) const { return (attributes & a) != 0; }
};
using TerminalLine = QList<TerminalCell>;

// A place in the terminal's text: row 0 is the top of the screen, negative
// rows are scroll-back (-1 the newest line above the screen).
struct TerminalPos {
    int row = 0;
    int column = 0;
    auto operator<=>(const TerminalPos&) const = default;
};

// The screen and scroll-back of one terminal, without a widget or a process:
// bytes from the child go in through feed(), key presses and pastes come out
// through onInput as the bytes the child should read.
class TerminalEmulator {
public:
    static constexpr int kScrollbackLimit = 10000;

    TerminalEmulator(int rows, int columns);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    // Bytes the terminal sends to the child: keys, pastes, answers to queries.
    std::function<void(QByteArrayView)> onInput;

    void feed(QByteArrayView bytes);
    void resize(int rows, int columns);
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    // libvterm's own value of one of the 16 ANSI colours.
    QRgb ansiColor(int index) const;

    int scrollbackSize() const { return static_cast<int>(scrollback_.size()); }
    // Lines that ever left the top of the screen, less those brought back:
    // row r of the screen is line number linesPushed() + r for as long as it lives.
    qint64 linesPushed() const { return linesPushed_; }
    // A row from -scrollbackSize() to rows() - 1; scroll-back lines may be
    // shorter than the screen is wide (the rest is blank).
    TerminalLine line(int row) const;
    // The row's text with trailing blanks removed; columns, when given,
    // receives the cell column of each UTF-16 unit.
    QString lineText(int row, QList<int>* columns = nullptr) const;
    // The text from one place to another (end exclusive), lines joined with "\n".
    QString text(TerminalPos from, TerminalPos to) const;

    TerminalPos cursor() const { return cursor_; }
    bool cursorVisible() const { return cursorVisible_; }
    bool altScreen() const { return altScreen_; }

    struct Match {
        TerminalPos start;
        int length = 0; // in cells
    };
    // The next occurrence of needle (ignoring case) before (backwards) or
    // after the given place, within one line; none when there is none.
    std::optional<Match> find(const QString& needle, TerminalPos from, bool backwards) const;

    // Keyboard input: a key of VTermKey with VTermModifier bits, or a character.
    void sendKey(int vtermKey, int modifiers);
    void sendCharacter(char32_t ch, int modifiers);
    // Pasted text: bracketed when the child asked for it, line breaks as
    // returns, and without anything that could end the bracket early.
    void paste(const QString& text);
    void focusChanged(bool focused);

private:
    friend struct EmulatorCallbacks;
    void feedRaw(QByteArrayView bytes);
    // Feeds a run of whole lines of plain ASCII; false when it could not take
    // the short way (nothing has been fed then beyond what it reports in fed).
    bool feedPlainLines(QByteArrayView lines, const QList<int>& lengths, qsizetype& fed);
    bool penIsDefault() const;
    void appendScrollback(TerminalLine line);

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int rows_;
    int columns_;
    std::deque<TerminalLine> scrollback_;
    qint64 linesPushed_ = 0;
    TerminalPos cursor_;
    bool cursorVisible_ = true;
    bool altScreen_ = false;
    bool atLineStart_ = true; // the last byte fed was a line feed
};
