#pragma once

// What the panel and its page container need of the pages that other parts
// of the program build: the welcome page and the two source forms. Each page
// derives from one of these and keeps the rest of its interface to itself.

#include <QWidget>

class QEvent;
class QWheelEvent;

namespace ferrotune {

// The welcome page, shown instead of the player while no source is ready.
class WelcomePageView : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Offers a scroll event to the welcome reels: true when the pointer is
    // over a reel and the reel took it.
    virtual bool routeWheelEvent(const QWheelEvent& event) = 0;
};

// A source form (the import form or the management page).
class SourceFormPageView : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Sees every event of the panel first while the form is in front: true
    // when the form took it (Esc, Return and the like), so it goes no further.
    virtual bool handleKey(QEvent& event) = 0;
    // Esc reached the panel while the form was in front: the import form
    // cancels, the management page is done.
    virtual void dismissFromPanel() = 0;
};

} // namespace ferrotune
