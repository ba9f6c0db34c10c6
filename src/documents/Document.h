#pragma once

#include "documents/TextEncoding.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// One open tab's document: a plain value, copied rather than shared, that the
// main window keeps in tab order. Identity is the id, fixed at creation.
struct Document {
    QUuid id = QUuid::createUuid();
    QString name;
    QString content;
    std::optional<QUrl> url;               // absent for an untitled document
    bool isPinned = false;                 // the build target; at most one per window
    int cursorLocation = 0;                // caret offset in UTF-16 code units
    std::optional<QString> lastSavedContent; // text as last read from or written to the file
    TextEncoding encoding = TextEncoding::utf8();
    bool externallyModified = false;       // the copy on disk no longer holds lastSavedContent
    // The file did not hold the text this tab's unsaved text was edited from
    // when the tab was restored (it changed, or could not be read). Kept,
    // also in the stored session, until the user settles it: a save that
    // puts the outside change to the user, Keep Editor, or Use Disk.
    bool diskTextUnsettled = false;
    // Its file's text is still being read (a large file of a restored
    // session; meanwhile it is empty and clean), or a long text of it is
    // still going into the editor's view (content holds it whole). Either
    // way the tab takes no edits and no saves until then.
    bool isLoading = false;
    // Its text is being written to its file, on the file thread: the window
    // and typing go on meanwhile. Never stored: no save outlives the program.
    bool isSaving = false;

    // Unsaved edits: content differs from lastSavedContent, absent counting as empty.
    bool isDirty() const { return content != lastSavedContent.value_or(QString()); }
    bool hasFile() const { return url.has_value(); }
    // The file's local path, or empty for an untitled document.
    QString path() const { return url ? url->toLocalFile() : QString(); }
};
