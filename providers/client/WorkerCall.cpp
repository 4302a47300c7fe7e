#include <providers/client/WorkerCall.h>

#include <QtConcurrent/QtConcurrentRun>

namespace ferrotune::indie {

Worker poolWorker()
{
    return [](std::function<void()> job) { static_cast<void>(QtConcurrent::run(std::move(job))); };
}

} // namespace ferrotune::indie
