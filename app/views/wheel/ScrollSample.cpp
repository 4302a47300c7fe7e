#include <app/views/wheel/ScrollSample.h>

#include <QWheelEvent>

namespace ferrotune {

ScrollSample ScrollSampleReader::read(const QWheelEvent& event)
{
    ScrollSample sample;
    const QPoint pixels = event.pixelDelta();
    sample.precise = !pixels.isNull() || event.phase() != Qt::NoScrollPhase;
    // The reel moves the opposite way to the content's vertical delta.
    if (sample.precise && !pixels.isNull()) {
        sample.delta = -static_cast<double>(pixels.y());
    } else {
        sample.delta = -(event.angleDelta().y() / ScrollSample::angleUnitsPerLine) * ScrollSample::pointsPerLine;
    }
    switch (event.phase()) {
    case Qt::NoScrollPhase:
        if (!sample.precise) {
            stage_ = Stage::idle;
        }
        break;
    case Qt::ScrollBegin:
        sample.phase = ScrollPhase::began;
        stage_ = Stage::touching;
        break;
    case Qt::ScrollUpdate:
        sample.phase = ScrollPhase::changed;
        stage_ = Stage::touching;
        break;
    case Qt::ScrollEnd:
        if (stage_ == Stage::coasting) {
            sample.momentum = ScrollPhase::ended;
            stage_ = Stage::idle;
        } else {
            sample.phase = ScrollPhase::ended;
            stage_ = Stage::lifted;
        }
        break;
    case Qt::ScrollMomentum:
        sample.momentum = stage_ == Stage::coasting ? ScrollPhase::changed : ScrollPhase::began;
        stage_ = Stage::coasting;
        break;
    }
    return sample;
}

} // namespace ferrotune
