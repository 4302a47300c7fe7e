#include <app/shell/StartupWarmup.h>

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <memory>

namespace ferrotune {
namespace {

void runNext(const std::shared_ptr<std::deque<StartupWarmup::Step>>& steps, const QPointer<QObject>& context)
{
    if (steps->empty() || !context) {
        return;
    }
    QTimer::singleShot(0, context.data(), [steps, context] {
        StartupWarmup::Step step = std::move(steps->front());
        steps->pop_front();
        if (step) {
            step();
        }
        runNext(steps, context);
    });
}

} // namespace

void StartupWarmup::run(std::vector<Step> steps, QObject* context)
{
    auto queue = std::make_shared<std::deque<Step>>(std::make_move_iterator(steps.begin()),
                                                    std::make_move_iterator(steps.end()));
    runNext(queue, QPointer<QObject>(context));
}

void renderOffscreen(QWidget& widget)
{
    widget.ensurePolished();
    static_cast<void>(widget.grab());
}

void warmNetworkSecurityInBackground()
{
    QThreadPool::globalInstance()->start([] {
        if (QSslSocket::supportsSsl()) {
            static_cast<void>(QSslConfiguration::defaultConfiguration());
        }
    });
}

} // namespace ferrotune
