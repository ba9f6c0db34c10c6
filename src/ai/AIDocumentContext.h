#pragma once

#include <QString>

// What the chat may attach of the active document.
struct AIDocumentContext {
    QString name;
    QString text;
};
