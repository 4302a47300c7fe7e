#pragma once

// The DIRECTORY suites: the active provider's catch-all group "other" is the
// disjoint complement of the named groups, never an alias of the whole
// catalogue.
//   - runNormalizedDirectoryChecks: on the directory snapshot (exactly 94
//     collections in "other") and on the live application: browsing "other"
//     loads only its own collections and plays nothing, a lock on it keeps
//     random picks inside it, it unlocks like any group, and a global random
//     pick maps to a visible group and plays;
//   - runLiveDirectoryRefreshCheck: refreshes the catalogue from the source
//     and checks the same partition on the refreshed snapshot (90 s).
// Main thread only; throw SmokeFailure (a missing "other" throws the
// catalogue's invalidData error "other missing").

#include <QCoro/QCoroTask>
#include <QPointer>

#include <stop_token>

namespace ferrotune {

class AppDelegate;

QCoro::Task<void> runNormalizedDirectoryChecks(QPointer<AppDelegate> application, std::stop_token stop);
QCoro::Task<void> runLiveDirectoryRefreshCheck(QPointer<AppDelegate> application, std::stop_token stop);

} // namespace ferrotune
