#pragma once

#include "ai/AIClientTypes.h"

#include <QObject>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// Which models each provider offers, as the providers last reported them.
// One shared instance on the main thread; nothing is stored on disk, so the
// lists are empty after every launch until a refresh succeeds.
class AIModelCatalog : public QObject {
    Q_OBJECT
public:
    static AIModelCatalog& shared();

    QList<AIModelOption> list(AIProvider provider) const;
    // The picker's choices: the list, plus the chosen model at the end when
    // the list is not empty and does not hold it.
    QList<AIModelOption> options(AIProvider provider, const QString& selected) const;
    bool refreshing() const { return round_ != nullptr; }

    // Refreshes when a provider has a key but no models; done runs when
    // nothing more is to be done. Asked while a refresh is under way, it
    // waits for that one.
    void refreshIfNeeded(std::function<void()> done = {});
    // The same for a view that stops caring when it is hidden:
    // cancelRefreshFor(owner) then ends the refresh, unless someone else
    // waits for it too.
    void refreshIfNeededFor(QObject* owner);
    void cancelRefreshFor(QObject* owner);
    // Fetches all three lists at once and applies them together; an empty
    // result keeps the list that was there. Asked while a refresh is under
    // way (whose requests may carry a key changed since), one more follows
    // it; two refreshes never run at once.
    void refresh(std::function<void()> done = {});

    // Empties the lists (tests).
    void resetForTesting();

signals:
    void listChanged(AIProvider provider);
    void refreshingChanged(bool refreshing);

private:
    struct Round;

    AIModelCatalog();
    ~AIModelCatalog() override;
    bool needed() const;
    void joinIfNeeded(QObject* owner, std::function<void()> done);
    void startRound(std::vector<std::function<void()>> waiters);
    void arrived(quint64 serial, AIProvider provider, QList<AIModelOption> options);
    void finishRound();
    void apply(AIProvider provider, const QList<AIModelOption>& fetched);

    std::array<QList<AIModelOption>, 3> lists_;
    std::unique_ptr<Round> round_; // the refresh under way
    quint64 rounds_ = 0;
    bool again_ = false; // a refresh was asked for while one was under way
    std::vector<std::function<void()>> againWaiters_;
};
