#pragma once

#include "platform/Settings.h"
#include "settings/SettingsKeys.h"

#include <QCheckBox>

// A check box bound to a Boolean setting in both directions: a click writes
// the key at once, and a value stored by another part shows here.
inline QCheckBox* settingSwitch(const settingskeys::BoolKey& key, const QString& text = {})
{
    auto* box = new QCheckBox(text);
    box->setChecked(settingskeys::read(key));
    QObject::connect(box, &QCheckBox::toggled, box, [key](bool on) {
        if (settingskeys::read(key) != on)
            settingskeys::write(key, on);
    });
    QObject::connect(&platform::Settings::instance(), &platform::Settings::changed, box,
                     [box, key](const QString& changed) {
                         if (changed == settingskeys::name(key))
                             box->setChecked(settingskeys::read(key));
                     });
    return box;
}
