#pragma once

// What the benchmarks of large directory answers share: a loopback service
// on its own thread that answers with a prepared directory, and a meter of
// the longest gap in the main thread's event loop.

#include "LargeDirectory.h"

#include <runtime/async/SerialQueue.h>
#include <service-client/connection/SourceConnectionConfiguration.h>
#include <service-protocol/messages/SourceMessages.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/SourceTestService.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

namespace ferrotune::bench {

// Answers every request with the large directory, from a thread of its own,
// so that the figures of a client on the main thread are the client's.
class PreparedDirectoryServer {
public:
    PreparedDirectoryServer()
        : placeholder_(QUuid::createUuid()),
          placeholderText_(placeholder_.toString(QUuid::WithoutBraces).toUpper().toLatin1()),
          prepared_(encodeSourceResponse(SourceResponse(placeholder_, SourcePayload::directory(largeDirectory())))),
          thread_(QStringLiteral("bench.directory-server"))
    {
        thread_.sync([this] {
            server_ = std::make_unique<testing::LoopbackServer>(
                testing::LoopbackServer::Options{testing::LoopbackServer::Security::http, std::nullopt, std::nullopt});
            server_->route("/v2/rpc", [this](const testing::ExchangePtr& exchange) {
                const SourceRequest request = decodeSourceRequest(exchange->request().body);
                QByteArray answer = prepared_;
                answer.replace(placeholderText_, request.id.toString(QUuid::WithoutBraces).toUpper().toLatin1());
                exchange->respond(200, answer, {{"Content-Type", "application/json"}});
            });
            url_ = server_->url(QString());
        });
    }
    ~PreparedDirectoryServer()
    {
        thread_.sync([this] { server_.reset(); });
    }
    PreparedDirectoryServer(const PreparedDirectoryServer&) = delete;
    PreparedDirectoryServer& operator=(const PreparedDirectoryServer&) = delete;

    bool isUsable() const { return prepared_.contains(placeholderText_); }
    SourceConnectionConfiguration configuration() const
    {
        return SourceConnectionConfiguration(url_.toString(), testing::SourceTestService::defaultToken);
    }

private:
    QUuid placeholder_;
    QByteArray placeholderText_;
    QByteArray prepared_;
    SerialQueue thread_;
    std::unique_ptr<testing::LoopbackServer> server_;
    QUrl url_;
};

// The thread's own CPU time so far, in milliseconds.
inline double threadCPUMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// What the main thread did in its longest gaps: every event it delivered
// (receiver class, object name, event type), each charged with the thread's
// CPU time until the next event or the end of the gap. Nested events split
// their parent's time. Kept for the busiest gaps only.
class GapTrace : public QObject {
public:
    struct Step {
        QByteArray what;
        int count = 0;
        double cpuMS = 0;
    };
    struct Gap {
        double busyMS = 0;
        double wallMS = 0;
        // When the gap ended, in seconds of CLOCK_MONOTONIC (perf record -k
        // CLOCK_MONOTONIC stamps its samples on the same clock).
        double endedAt = 0;
        std::vector<Step> steps;
    };

    GapTrace(const QObject* ticker, std::size_t kept) : ticker_(ticker), kept_(kept)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~GapTrace() override { QCoreApplication::instance()->removeEventFilter(this); }
    GapTrace(const GapTrace&) = delete;
    GapTrace& operator=(const GapTrace&) = delete;

    // The ticker turned: the gap since the last turn ends here.
    void endGap(double cpu, double busyMS, double wallMS)
    {
        closeStep(cpu);
        // What no event accounts for: the start of the work the caller runs
        // the loop for, and the event dispatcher's own.
        double charged = 0;
        for (const Step& step : current_.steps) {
            charged += step.cpuMS;
        }
        if (busyMS - charged > 0.01) {
            current_.steps.push_back(Step{"(outside events)", 1, busyMS - charged});
            Step& total = totals_["(outside events)"];
            total.what = "(outside events)";
            ++total.count;
            total.cpuMS += busyMS - charged;
        }
        current_.busyMS = busyMS;
        current_.wallMS = wallMS;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        current_.endedAt = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
        if (!current_.steps.empty()) {
            keep(std::move(current_));
        }
        current_ = Gap{};
    }

    // Whole gaps, busiest first.
    const std::vector<Gap>& busiest() const { return busiest_; }
    // Every step of the run by what it was, busiest first.
    std::vector<Step> totals() const
    {
        std::vector<Step> steps;
        steps.reserve(totals_.size());
        for (const auto& [what, step] : totals_) {
            steps.push_back(step);
        }
        std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.cpuMS > b.cpuMS; });
        return steps;
    }

    // Prints the busiest gaps and the run's totals, one line each.
    void print(const char* title) const
    {
        std::fprintf(stderr, "-- %s: busiest main-thread gaps (CPU ms by event delivered) --\n", title);
        for (const Gap& gap : busiest_) {
            std::fprintf(stderr, "gap busy %.2f ms, wall %.2f ms, ended at %.6f:", gap.busyMS, gap.wallMS,
                         gap.endedAt);
            printSteps(gap.steps, 6);
        }
        std::fprintf(stderr, "whole load:");
        printSteps(totals(), 8);
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (QThread::currentThread() != thread()) {
            return false;
        }
        const double cpu = threadCPUMilliseconds();
        closeStep(cpu);
        if (receiver == ticker_) {
            return false;
        }
        QByteArray what = receiver->metaObject()->className();
        if (!receiver->objectName().isEmpty()) {
            what += '(' + receiver->objectName().toUtf8() + ')';
        }
        const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
        what += '/';
        what += type ? QByteArray(type) : QByteArray::number(int(event->type()));
        open_ = std::move(what);
        openedAt_ = cpu;
        return false;
    }

private:
    void closeStep(double cpu)
    {
        if (open_.isEmpty()) {
            return;
        }
        add(current_.steps, open_, cpu - openedAt_);
        Step& total = totals_[open_];
        total.what = open_;
        ++total.count;
        total.cpuMS += cpu - openedAt_;
        open_.clear();
    }

    static void add(std::vector<Step>& steps, const QByteArray& what, double cpuMS)
    {
        auto found = std::find_if(steps.begin(), steps.end(), [&](const Step& step) { return step.what == what; });
        if (found == steps.end()) {
            steps.push_back(Step{what, 0, 0});
            found = steps.end() - 1;
        }
        ++found->count;
        found->cpuMS += cpuMS;
    }

    void keep(Gap gap)
    {
        std::sort(gap.steps.begin(), gap.steps.end(), [](const Step& a, const Step& b) { return a.cpuMS > b.cpuMS; });
        busiest_.push_back(std::move(gap));
        std::sort(busiest_.begin(), busiest_.end(), [](const Gap& a, const Gap& b) { return a.busyMS > b.busyMS; });
        if (busiest_.size() > kept_) {
            busiest_.pop_back();
        }
    }

    static void printSteps(const std::vector<Step>& steps, std::size_t most)
    {
        for (std::size_t n = 0; n < steps.size() && n < most; ++n) {
            std::fprintf(stderr, " %.2f %s x%d;", steps[n].cpuMS, steps[n].what.constData(), steps[n].count);
        }
        std::fprintf(stderr, "\n");
    }

    const QObject* ticker_;
    std::size_t kept_;
    QByteArray open_;
    double openedAt_ = 0;
    Gap current_;
    std::vector<Gap> busiest_;
    std::map<QByteArray, Step> totals_;
};

// The longest gap between two turns of the event loop while it runs, in wall
// time ("stall") and in the thread's own CPU time ("busy": the part that is
// the thread's work, not the machine's other load). With a number of gaps to
// trace, it also keeps what ran in that many of the busiest gaps.
//
// The thread's CPU clock is not always consistent with the wall clock: on a
// virtual machine without a stable time stamp counter it can jump ahead by
// milliseconds when the thread moves to another processor, and a gap then
// reads more CPU time than the time it lasted. A gap's busy time is taken as
// at most its wall time; the raw figure and the number of such readings are
// kept beside it.
class StallMeter {
public:
    explicit StallMeter(std::size_t tracedGaps = 0)
    {
        if (tracedGaps > 0) {
            trace_ = std::make_unique<GapTrace>(&ticker_, tracedGaps);
        }
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const double cpu = threadCPUMilliseconds();
            const double now = double(clock_.nsecsElapsed()) / 1e6;
            const double wall = now - lastWall_;
            const double busy = cpu - lastCPU_;
            longest_ = std::max(longest_, wall);
            busiestRaw_ = std::max(busiestRaw_, busy);
            busiest_ = std::max(busiest_, std::min(busy, wall));
            if (busy > wall + clockSlackMS) {
                ++clockJumps_;
            }
            if (trace_) {
                trace_->endGap(cpu, busy, wall);
            }
            lastWall_ = now;
            lastCPU_ = cpu;
        });
        clock_.start();
        lastCPU_ = threadCPUMilliseconds();
        ticker_.start(0);
    }

    double longestMS() const { return longest_; }
    double busiestMS() const { return busiest_; }
    // The busiest gap as the CPU clock read it, over its wall time or not.
    double busiestRawMS() const { return busiestRaw_; }
    // Gaps that read more CPU time than wall time.
    int clockJumps() const { return clockJumps_; }
    // Null unless gaps are traced.
    const GapTrace* trace() const { return trace_.get(); }

private:
    // Below this, a reading over the wall time is the two clocks' rounding.
    static constexpr double clockSlackMS = 0.05;

    QTimer ticker_;
    std::unique_ptr<GapTrace> trace_;
    QElapsedTimer clock_;
    double lastWall_ = 0;
    double lastCPU_ = 0;
    double longest_ = 0;
    double busiest_ = 0;
    double busiestRaw_ = 0;
    int clockJumps_ = 0;
};

} // namespace ferrotune::bench
