/*
 * Carries the result of one HTTP exchange from the transport to the coroutine that awaits it.
 * ExchangeAwaiter starts the task and parks the coroutine; receive() collects body bytes from the
 * reply; finish() settles the outcome, wakes the coroutine and, after a failure, stops the task.
 * Of several calls to finish() the first one wins and the later ones do nothing. The exchange's
 * lock guards its buffer, outcome, task id and continuation, since a stop request may come from
 * another thread.
 */
#include <service-client/transport/SourceHTTPTransportState.h>

#include <runtime/async/Cancellation.h>

#include <QThread>

#include <algorithm>
#include <cstring>

namespace ferrotune {

namespace sourcehttp {

QByteArray take(Outcome& outcome)
{
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        std::rethrow_exception(*error);
    }
    return std::get<QByteArray>(std::move(outcome));
}

OneShotBody::OneShotBody(QByteArray bytes) : bytes_(std::move(bytes))
{
    open(QIODevice::ReadOnly);
}

bool OneShotBody::atEnd() const
{
    return position_ >= bytes_.size() && QIODevice::bytesAvailable() == 0;
}

qint64 OneShotBody::bytesAvailable() const
{
    return bytes_.size() - position_ + QIODevice::bytesAvailable();
}

// The position moves forward only, so the body can be read once. With 10 bytes and position 8, a
// read of 4 returns 2 and the next returns -1 for the end.
qint64 OneShotBody::readData(char* data, qint64 maximum)
{
    const qint64 count = std::min(maximum, qint64(bytes_.size()) - position_);
    if (count <= 0) {
        return position_ >= bytes_.size() ? -1 : 0;
    }
    std::memcpy(data, bytes_.constData() + position_, std::size_t(count));
    position_ += count;
    return count;
}

} // namespace sourcehttp

void SourceHTTPExchange::finish(Outcome outcome)
{
    std::shared_ptr<ResumeOnce> resume;
    std::optional<quint64> taken;
    const bool failed = std::holds_alternative<std::exception_ptr>(outcome);
    {
        std::lock_guard guard(lock);
        if (finished) {
            return;
        }
        finished = true;
        // The continuation and task id are taken out under the lock but used after it, because
        // cancelTask() takes the transport's lock and can start other tasks.
        resume.swap(continuation);
        taken.swap(task);
        data.clear();
        result = std::move(outcome);
    }
    if (failed && taken) {
        const quint64 id = *taken;
        if (QThread::currentThread() == thread_) {
            if (auto transport = transport_.lock()) {
                transport->cancelTask(id);
            }
        } else {
            postToThread(thread_, [weak = transport_, id] {
                if (auto transport = weak.lock()) {
                    transport->cancelTask(id);
                }
            });
        }
    }
    if (resume) {
        resume->fire();
    }
}

qint64 SourceHTTPExchange::receive(QIODevice& reply, qint64 most)
{
    const qint64 count = std::min(most, reply.bytesAvailable());
    if (count <= 0) {
        return 0;
    }
    {
        std::lock_guard guard(lock);
        if (finished) {
            return reply.skip(count);
        }
        if (count <= SourceHTTPTransport::maximumResponseBytes - data.size()) {
            // A body of undeclared length grows as appending would grow it,
            // always keeping the slack free after it.
            const qint64 needed = data.size() + count + SourceHTTPTransport::bodySlackBytes;
            if (needed > data.capacity()) {
                // Doubles the capacity or takes what is needed, whichever is more: at capacity
                // 100, a need of 120 reserves 200 and a need of 250 reserves 250. The cap cannot
                // fall below the need, since the check above already bounds size plus count.
                data.reserve(std::min(std::max(needed, 2 * qint64(data.capacity())),
                                      SourceHTTPTransport::maximumResponseBytes + SourceHTTPTransport::bodySlackBytes));
            }
            // Within the capacity: the body grows in place, and finish(),
            // which may run on another thread, waits for the lock.
            const qsizetype end = data.size();
            data.resize(end + count);
            const qint64 read = reply.read(data.data() + end, count);
            data.resize(end + std::max<qint64>(read, 0));
            return read;
        }
    }
    finish(sourcehttp::failure(SourceServiceError::invalidResponse()));
    return 0;
}

namespace sourcehttp {

ExchangeAwaiter::ExchangeAwaiter(std::shared_ptr<SourceHTTPTransport::State> transport, ExchangePtr exchange,
                                 ServiceHTTPRequest request, std::stop_token stop)
    : transport_(std::move(transport)), exchange_(std::move(exchange)), request_(std::move(request)),
      stop_(std::move(stop))
{
}

bool ExchangeAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    // Registered before the locks are taken: if stop was already requested, the callback runs
    // right here, and finish() needs the exchange's lock.
    onStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        stop_, std::function<void()>(
                   [exchange = exchange_] { exchange->finish(std::make_exception_ptr(CancellationError{})); }));
    auto transport = std::move(transport_);
    // Held until the exchange is in operations, so a close() is either seen here or finds the
    // exchange in its list.
    std::lock_guard lifecycle(transport->lifecycleLock);
    if (transport->closed) {
        immediate_ = failure(SourceServiceError::unavailable());
        return false;
    }
    // A stop from another thread waits here until the task id is stored, and so has a task to
    // cancel.
    std::lock_guard exchangeGuard(exchange_->lock);
    if (exchange_->finished) {
        return false; // cancelled before the start: the result is set
    }
    exchange_->continuation = std::make_shared<ResumeOnce>(handle);
    const quint64 id = transport->createTask(request_);
    exchange_->task = id;
    std::lock_guard guard(transport->lock);
    transport->operations.emplace(id, exchange_);
    return true;
}

QByteArray ExchangeAwaiter::await_resume()
{
    // Destroying the callback waits for one still running on another thread, before the result is
    // taken.
    onStop_.reset();
    if (immediate_) {
        return take(*immediate_);
    }
    Outcome outcome = exchange_->takeResult();
    return take(outcome);
}

} // namespace sourcehttp

} // namespace ferrotune
