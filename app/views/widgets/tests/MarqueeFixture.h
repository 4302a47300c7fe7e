#pragma once

// The scrolling title alone, and on screen in a window, for its tests.

#include <app/views/widgets/MarqueeTitleField.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/support/Clock.h>

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <gmock/gmock.h>

#include <cmath>

namespace ferrotune::testing {

// A field of the player's size (112 x 22 at width 250) whose texts measure
// 10 points a character, so "x" * 20 is 200 points wide.
class MarqueeFixture : public ::testing::Test {
protected:
    MarqueeFixture()
    {
        field.resize(112, 22);
        field.setTextMeasureForTest([](const QString& text, const QFont&) { return 10.0 * double(text.size()); });
    }

    static QString title(int characters, QChar fill = QLatin1Char('x')) { return QString(characters, fill); }

    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    ManualClock clock;
    MarqueeTitleField field{appearance, clock};
};

// The scrolling title on screen in a window beside another widget, its
// frames on a manual scheduler.
class ScrollingOnScreen : public MarqueeFixture {
protected:
    ScrollingOnScreen()
    {
        window.resize(200, 40);
        shown->setGeometry(48, 9, 112, 22);
        shown->setTextMeasureForTest([](const QString& text, const QFont&) { return 10.0 * double(text.size()); });
        neighbour->setGeometry(0, 0, 40, 40);
        // Away from the corner where a desktop keeps its panels.
        window.move(600, 400);
        window.show();
    }

    // Lets the window paint what is due.
    static void paintDue()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
        }
    }

    // Moves virtual time on in 5 ms steps, painting what falls due after each.
    void run(double seconds)
    {
        const int steps = int(std::lround(seconds / 0.005));
        for (int step = 0; step < steps; ++step) {
            scheduler.advance(0.005);
            paintDue();
        }
    }

    ManualScheduler scheduler{clock};
    QWidget window;
    MarqueeTitleField* shown = new MarqueeTitleField(appearance, clock, scheduler, &window);
    QWidget* neighbour = new QWidget(&window);
};

} // namespace ferrotune::testing
