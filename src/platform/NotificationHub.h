#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace platform {

// One named message with an optional object and user info.
struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;

    // Typed views of the object. Each answers only when the object has
    // exactly that type: a string that looks like a number is not a number.
    std::optional<QString> stringObject() const;
    std::optional<int> intObject() const;
    std::optional<QUrl> urlObject() const;
    std::optional<QList<QUrl>> urlListObject() const;
};

// Publish and subscribe by name. Posts on the main thread reach the observers
// synchronously, in the order they subscribed; a post from another thread is
// handed to the main thread first. An observer lives as long as its context
// object, or until it is removed by the id that observe() returned.
class NotificationHub : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationHub& instance();

    int observe(const QString& name, QObject* context, Handler handler);

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

private:
    NotificationHub() = default;
    void deliver(const Notification& n);

    struct Observer {
        int id;
        QString name;
        QPointer<QObject> context;
        bool hasContext;
        Handler handler;
    };
    QList<Observer> observers_;
    int nextId_ = 1;
};

// Convenience: NotificationHub::instance().post(...)
void postNotification(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

} // namespace platform

Q_DECLARE_METATYPE(QList<QUrl>)
