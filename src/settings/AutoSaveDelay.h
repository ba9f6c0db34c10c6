#pragma once

#include <QString>

#include <optional>

// The auto-save delays the preferences offer for "editor.autoSaveDelay", in seconds.
enum class AutoSaveDelay { twoSeconds = 2, fiveSeconds = 5, tenSeconds = 10, thirtySeconds = 30, sixtySeconds = 60 };

inline constexpr AutoSaveDelay kAllAutoSaveDelays[] = {AutoSaveDelay::twoSeconds, AutoSaveDelay::fiveSeconds,
                                                       AutoSaveDelay::tenSeconds, AutoSaveDelay::thirtySeconds,
                                                       AutoSaveDelay::sixtySeconds};

// The case with that raw value; nothing for any other integer.
inline std::optional<AutoSaveDelay> autoSaveDelayFromRaw(int raw)
{
    for (AutoSaveDelay d : kAllAutoSaveDelays) {
        if (static_cast<int>(d) == raw)
            return d;
    }
    return std::nullopt;
}

// "2 seconds", "5 seconds", …: the Editor pane's picker labels.
inline QString label(AutoSaveDelay d)
{
    return QStringLiteral("%1 seconds").arg(static_cast<int>(d));
}
