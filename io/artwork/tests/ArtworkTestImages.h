#pragma once

// Encoded images made at test time.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageWriter>
#include <QtEndian>

#include <array>
#include <cstdint>

namespace ferrotune::testing {

// The image encoded in format, with an orientation tag where the format has one.
inline QByteArray encodeImage(const QImage& image, const char* format,
                              QImageIOHandler::Transformations orientation = QImageIOHandler::TransformationNone)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(orientation);
    if (!writer.write(image)) {
        return {};
    }
    return bytes;
}

// A solid image of this size, in a colour that tells images apart.
inline QImage solidImage(int width, int height, QRgb colour = 0xff3366cc)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

inline quint32 crc32(const QByteArray& bytes)
{
    static const auto table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            entries[n] = c;
        }
        return entries;
    }();
    quint32 c = 0xffffffffu;
    for (char byte : bytes) {
        c = table[(c ^ quint8(byte)) & 0xff] ^ (c >> 8);
    }
    return c ^ 0xffffffffu;
}

inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray body = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    return chunk + body + crc;
}

// A black one-bit greyscale PNG of any size, cheap to make however large:
// compressionLevel 9 makes a tiny file, 0 one that holds every pixel byte.
inline QByteArray monochromePNG(int width, int height, int compressionLevel)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 1;                                             // bit depth
    header[9] = 0;                                             // greyscale
    const qsizetype rowBytes = 1 + (qsizetype(width) + 7) / 8; // filter byte, then pixels
    const QByteArray raw(rowBytes * height, '\0');
    const QByteArray zlib = qCompress(raw, compressionLevel).mid(4); // without Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) +
           pngChunk("IEND", {});
}

} // namespace ferrotune::testing
