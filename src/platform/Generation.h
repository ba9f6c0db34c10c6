#pragma once

#include <QtGlobal>

namespace platform {

// Keeps only the newest of several runs of the same background work. Each
// start takes a ticket and the result carries it back; a result whose ticket
// is no longer the newest comes from work that a later start replaced and is
// dropped, however late or early it arrives. Main thread only.
class Generation {
public:
    using Ticket = qint64;

    // A ticket for work starting now; every ticket taken before is stale.
    Ticket next() { return ++current_; }
    // Makes every ticket taken so far stale without starting new work.
    void invalidate() { ++current_; }
    bool isCurrent(Ticket ticket) const { return ticket == current_; }
    // The newest ticket; grows by one at every next() or invalidate().
    Ticket current() const { return current_; }

private:
    Ticket current_ = 0;
};

} // namespace platform
