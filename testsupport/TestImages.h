#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace ferrotune::testing {

// A square PNG of one colour, as a cover server answers it.
inline QByteArray filledPng(QRgb colour, int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace ferrotune::testing
