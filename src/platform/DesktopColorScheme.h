#pragma once

#include <QDBusVariant>
#include <QObject>

namespace platform {

// The desktop's light or dark preference, as the desktop portal publishes it
// ("org.freedesktop.appearance" "color-scheme"). Asked without waiting, so
// the first frame never waits for the bus; a later change on the desktop is
// followed. Without a portal the preference stays "none".
class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    enum class Preference { none, dark, light };

    explicit DesktopColorScheme(QObject* parent = nullptr);

    Preference preference() const { return preference_; }
    // Starts asking the portal; the answer comes as changed().
    void start();
    // The portal's number for the scheme: 1 prefers dark, 2 prefers light.
    static Preference fromPortalValue(uint value);

    // Tests (and a desktop without a portal) set it directly.
    void setPreference(Preference preference);

signals:
    void changed();

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    Preference preference_ = Preference::none;
    bool started_ = false;
};

} // namespace platform
