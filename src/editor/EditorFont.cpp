#include "editor/EditorFont.h"

#include "platform/Settings.h"

#include <QFontDatabase>

QFont editorFont()
{
    auto& settings = platform::Settings::instance();
    return makeEditorFont(settings.stringValue(QStringLiteral("editor.font.name")),
                          settings.doubleValue(QStringLiteral("editor.font.size"), kDefaultEditorFontSize));
}

QFont makeEditorFont(const QString& name, double size)
{
    if (!(size > 0))
        size = kDefaultEditorFontSize;

    QFont font = !name.isEmpty() && QFontDatabase::hasFamily(name) ? QFont(name)
                                                                    : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(size);
    // Shaping is what joins ligatures; code wants every character on its own.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}
