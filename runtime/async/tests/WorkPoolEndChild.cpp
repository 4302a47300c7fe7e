// Run by WorkPoolTests: hands the program's pool a job that takes a while,
// lets the application object go, and says whether the job had ended by
// then.

#include <runtime/async/WorkPool.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

std::atomic<bool> ended = false;

} // namespace

int main(int argc, char** argv)
{
    {
        QCoreApplication application(argc, argv);
        ferrotune::workPool().start([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ended = true;
        });
    }
    std::puts(ended ? "the job had ended" : "the job was still running");
    return 0;
}
