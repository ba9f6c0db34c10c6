#pragma once

#include "ai/AIClientTypes.h"

#include <QObject>

#include <array>
#include <functional>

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
    bool refreshing() const { return refreshing_ > 0; }

    // Refreshes when a provider has a key but no models; done runs when
    // nothing more is to be done.
    void refreshIfNeeded(std::function<void()> done = {});
    // Fetches all three lists at once and applies them together; an empty
    // result keeps the list that was there.
    void refresh(std::function<void()> done = {});

    // Empties the lists (tests).
    void resetForTesting();

signals:
    void listChanged(AIProvider provider);
    void refreshingChanged(bool refreshing);

private:
    AIModelCatalog() = default;
    void apply(AIProvider provider, const QList<AIModelOption>& fetched);

    std::array<QList<AIModelOption>, 3> lists_;
    int refreshing_ = 0;
};
