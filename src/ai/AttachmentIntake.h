#pragma once

#include "platform/FilePanels.h"

#include <QSet>
#include <QString>

class ChatSession;

// Files the user attaches to the next message. Images and PDFs become
// pending attachments; text files are read and put into the draft inside a
// fenced block; problems go to the session's attachment error.
namespace AttachmentIntake {

inline constexpr qint64 kMaxAttachmentBytes = 5'242'880;
inline constexpr qsizetype kMaxInsertedGraphemes = 60'000;

// Extensions always read as text, in lower case.
const QSet<QString>& textExtensions();
// The fence language of a text file's extension.
QString fenceLanguage(const QString& lowerExtension);

platform::OpenPanelOptions openPanelOptions();

// Shows the open panel and adds the chosen files, in order.
void importAttachments(ChatSession& session);
// Adds one file.
void addAttachment(ChatSession& session, const QString& path);

} // namespace AttachmentIntake
