#pragma once

#include <runtime/support/Precondition.h>

#include <QObject>
#include <QThread>

namespace ferrotune {

// Views live on the thread that made them (the main thread); their public
// entry points check it.
inline void requireViewThread(const QObject* view)
{
    precondition(QThread::currentThread() == view->thread(), "a view was used off the main thread");
}

} // namespace ferrotune
