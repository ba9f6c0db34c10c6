#pragma once

#include <QString>

#include <optional>

// Writing a name as one word of the line typed into the terminal, for the
// shell that runs there. Shells disagree about what stays literal inside
// single quotes: sh, bash, zsh and ksh take everything up to the next
// apostrophe; fish also reads \' and \\ as escapes; csh and tcsh expand
// "!" from their history even there.
namespace ShellQuoting {

enum class Family {
    posix, // sh, dash, bash, zsh, ksh, mksh, yash, busybox
    fish,
    csh,   // csh, tcsh
    other, // a shell whose quoting rules we do not know
};

// The family of the shell at path, by its program name.
Family familyOf(const QString& shellPath);
// The program name shown to the user ("fish").
QString shellName(const QString& shellPath);

// The text as one word that a shell of the family reads back exactly, or
// nothing when its quoting cannot keep the text: csh and tcsh cannot keep
// "!", and a shell we do not know is given no apostrophe or backslash.
// Line breaks and other control characters are the caller's to refuse.
std::optional<QString> quoted(const QString& text, Family family);

} // namespace ShellQuoting
