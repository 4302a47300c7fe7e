/*
 * Supplies the worker that sends each job to the shared pool without awaiting it.
 */
#include <providers/client/WorkerCall.h>

#include <runtime/async/WorkPool.h>

#include <QtConcurrent/QtConcurrentRun>

namespace ferrotune::indie {

Worker poolWorker()
{
    return [](std::function<void()> job) { static_cast<void>(QtConcurrent::run(&workPool(), std::move(job))); };
}

} // namespace ferrotune::indie
