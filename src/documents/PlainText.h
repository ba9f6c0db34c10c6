#pragma once

#include <QString>

// Small questions about a document's text that every layer asks: which line
// an offset stands on, and the control characters a document never keeps
// (they are dropped on opening, saving and before a build).

// The 1-based line holding a UTF-16 location: 1 plus the line feeds before it.
int lineNumber(int location, const QString& text);

// A control character: a single scalar below 32 other than tab, line feed
// and carriage return, or 127.
bool isControlCharacter(char16_t u);
// True when some character is a control character.
bool containsControlCharacters(const QString& text);
// The text without its control-character scalars.
QString stripControlCharacters(const QString& text);
