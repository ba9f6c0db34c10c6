#pragma once

#include <QString>

#include <optional>

// What the editor shows at this moment, for code that holds no widgets (the
// window's model, the build): typing reaches a tab's content only at the
// editor's next write-back, so a build or a query that must see what the
// user sees reads it here. The editor's controller answers while the window
// has attached its text view.
class LiveEditorText {
public:
    virtual ~LiveEditorText() = default;

    // The editor's whole text; none while no text view is attached. It may
    // be kept: the editor then makes its own copy on a worker.
    virtual std::optional<QString> text() const = 0;
    // The caret (the start of the selection) in UTF-16 offsets of text(); 0
    // while no text view is attached.
    virtual int caret() const = 0;
    // Makes an input-method composition in progress part of the text, when
    // the editor has the keyboard focus; nothing otherwise.
    virtual void commitComposition() = 0;
    // True while reading text() would copy the whole text on the main
    // thread: the editor's own copy is being made on a worker and the latest
    // edits wait for it. Work that can wait asks again a little later.
    virtual bool textBeingCopied() const { return false; }
    // A number that changes with every change of the text (a key, an undo,
    // a text set) and is never given twice, whichever text view is attached:
    // work that took the text tells in no time whether keys were typed since.
    // None while no text view is attached.
    virtual std::optional<quint64> textRevision() const { return std::nullopt; }
};
