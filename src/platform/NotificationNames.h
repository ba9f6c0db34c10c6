#pragma once

#include <QString>

// The named notifications through which menu commands and a few events
// travel. Each string is "quirepad." followed by the member name.
namespace AppNotification {

#define QP_NOTIFICATION(member) inline const QString member = QStringLiteral("quirepad." #member)

QP_NOTIFICATION(newDocumentRequested);
QP_NOTIFICATION(openDocumentRequested);
QP_NOTIFICATION(openRecentRequested);
QP_NOTIFICATION(saveDocumentRequested);
QP_NOTIFICATION(saveDocumentAsRequested);
QP_NOTIFICATION(saveAllDocumentsRequested);
QP_NOTIFICATION(closeDocumentRequested);
QP_NOTIFICATION(closeAllDocumentsRequested);
QP_NOTIFICATION(clearSessionRequested);
QP_NOTIFICATION(buildRequested);
QP_NOTIFICATION(cleanRequested);
QP_NOTIFICATION(runCustomCommandRequested);
QP_NOTIFICATION(revealCompileFieldRequested);
QP_NOTIFICATION(togglePinRequested);
QP_NOTIFICATION(nextTabRequested);
QP_NOTIFICATION(previousTabRequested);
QP_NOTIFICATION(focusAIInputRequested);
QP_NOTIFICATION(toggleCommentRequested);
QP_NOTIFICATION(findRequested);
QP_NOTIFICATION(findReplaceRequested);
QP_NOTIFICATION(findNextRequested);
QP_NOTIFICATION(findPreviousRequested);
QP_NOTIFICATION(useSelectionForFindRequested);
QP_NOTIFICATION(toggleRightPanelRequested);
QP_NOTIFICATION(toggleRightPanelVisibilityRequested);
QP_NOTIFICATION(toggleBottomPanelRequested);
QP_NOTIFICATION(aiKeyChanged);
QP_NOTIFICATION(refreshWordCountRequested);
QP_NOTIFICATION(editorThemeChanged);
QP_NOTIFICATION(sendSelectionToAIRequested);
QP_NOTIFICATION(aiPrefillDraftRequested);
QP_NOTIFICATION(cursorLineChanged);
QP_NOTIFICATION(openFilesRequested);
QP_NOTIFICATION(prewarmProgress);

#undef QP_NOTIFICATION

// The application is about to quit (stands in for the platform's
// will-terminate notification; not one of the "quirepad." names).
inline const QString applicationWillTerminate = QStringLiteral("app.willTerminate");

} // namespace AppNotification
