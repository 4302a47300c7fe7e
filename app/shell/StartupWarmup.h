#pragma once

// What the program pays once per run the first time something shows, paid
// ahead while it starts, so that the first click on the icon, the first
// import and the first status menu find it done: the fonts and glyphs of the
// pages' texts (a font's first use reads its file and asks fontconfig for
// the fallbacks that draw Chinese), the style's painting of a form, the
// keyboard layout behind key names, and the network's TLS set-up (a scan
// for its back ends and the system's certificates).
//
// Each step runs on a turn of its own of the main thread's event loop, so
// that none keeps it for long and a click that comes meanwhile is handled
// between two steps; the TLS set-up is handed to a worker.
//
// Main thread only.

#include <QObject>

#include <functional>
#include <vector>

class QWidget;

namespace ferrotune {

class StartupWarmup final {
public:
    using Step = std::function<void()>;

    // Runs the steps in order, each on a later turn of the context's
    // thread; what is left is dropped when the context goes.
    static void run(std::vector<Step> steps, QObject* context);
};

// Lays out and paints the widget once into a picture that is thrown away,
// without showing it or making it a window.
void renderOffscreen(QWidget& widget);

// On a worker of the program's pool: starts every thread of that pool, of
// Qt's global pool (painting's helpers), of the streaming loader and of the
// media players, kept from then on, then
// sets up TLS for the whole program and loads the image plugins (announced
// as library loads) and starts the artwork decoding's threads, and last runs
// alsoOnWorker there. A thread started, or a library loaded, while the
// program is in use can make the thread that starts one (the main thread,
// for a job it hands over) wait for the dynamic loader's lock as long as
// another thread loads a library (libmpv: seconds on a busy machine); done
// here, neither happens later.
void warmUpInBackground(std::function<void()> alsoOnWorker = {});

} // namespace ferrotune
