#pragma once

// Encoded images made at test time.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <array>
#include <cstdint>

namespace ferrotune::testing {

// The image encoded in format. (Qt's JPEG writer writes no orientation tag:
// asked for one, it turns the pixels instead; see withExifOrientation.)
inline QByteArray encodeImage(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) {
        return {};
    }
    return bytes;
}

// The JPEG with an Exif APP1 segment right after its start-of-image marker,
// holding one entry in IFD0: the orientation tag (0x0112) with the value given
// (1 to 8: 3 turned a half, 6 a quarter clockwise, 8 a quarter anticlockwise;
// 2, 4, 5 and 7 mirrored). The TIFF header is big- or little-endian.
inline QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation, bool bigEndian)
{
    if (!jpeg.startsWith("\xff\xd8")) {
        return {};
    }
    const auto put16 = [bigEndian](QByteArray& out, quint16 value) {
        char bytes[2];
        bigEndian ? qToBigEndian(value, bytes) : qToLittleEndian(value, bytes);
        out.append(bytes, 2);
    };
    const auto put32 = [bigEndian](QByteArray& out, quint32 value) {
        char bytes[4];
        bigEndian ? qToBigEndian(value, bytes) : qToLittleEndian(value, bytes);
        out.append(bytes, 4);
    };
    QByteArray tiff(bigEndian ? "MM" : "II");
    put16(tiff, 42);
    put32(tiff, 8); // IFD0 right after this header
    put16(tiff, 1); // one entry
    put16(tiff, 0x0112);
    put16(tiff, 3); // SHORT
    put32(tiff, 1); // one value, held in the entry itself
    put16(tiff, orientation);
    put16(tiff, 0);
    put32(tiff, 0); // no further IFD

    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    char length[2];
    qToBigEndian(quint16(2 + body.size()), length); // JPEG lengths are big-endian
    segment.append(length, 2);
    segment += body;
    return jpeg.left(2) + segment + jpeg.mid(2);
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
