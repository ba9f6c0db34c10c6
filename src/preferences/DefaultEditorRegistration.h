#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

// Makes quirepad the desktop's default application for TeX, BibTeX and
// BibTeX-style files through xdg-mime, and reads back whether it is.
//
// The desktop identifies an application by its desktop entry
// "io.quirepad.app.desktop". When no such entry is installed (the program
// runs from its build folder), a user copy pointing at the running program
// is written under $XDG_DATA_HOME/applications first, and the MIME type of
// ".bst" files, which the shared database lacks, is added under
// $XDG_DATA_HOME/mime.
namespace defaulteditor {

inline constexpr const char* kDesktopEntry = "io.quirepad.app.desktop";

// The file-name extensions and our own type names, in the order they are registered.
const QStringList& extensions();
const QStringList& ownTypeNames();

// The MIME types to register: each extension's type as the MIME database
// knows it, then each own type name the database knows, each held once.
QStringList contentTypes();

// Installs the desktop entry and the ".bst" type for this user when the
// system has none. Returns false when a file could not be written.
bool ensureDesktopIntegration();

// Runs "xdg-mime default" for every type, one after another without
// blocking, ignoring failures, then calls done on the main thread.
void registerAsDefaultEditor(QObject* context, std::function<void()> done);

// Asks "xdg-mime query default" for the ".tex" type without blocking and
// calls done with whether our desktop entry is the answer.
void queryIsDefaultEditor(QObject* context, std::function<void(bool)> done);

} // namespace defaulteditor
