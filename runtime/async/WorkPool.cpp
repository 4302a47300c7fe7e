#include <runtime/async/WorkPool.h>

#include <QCoreApplication>
#include <QThreadPool>

namespace ferrotune {
namespace {

QThreadPool& pool()
{
    static QThreadPool made;
    return made;
}

void waitForTheWork()
{
    pool().waitForDone();
}

} // namespace

QThreadPool& workPool()
{
    // Waited for when the application object goes, as Qt's own pool is:
    // the jobs under way end while what they use is still there, and a
    // write handed over just before the end is made.
    static QThreadPool& registered = []() -> QThreadPool& {
        qAddPostRoutine(&waitForTheWork);
        return pool();
    }();
    return registered;
}

} // namespace ferrotune
