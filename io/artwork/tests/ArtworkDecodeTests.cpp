#include "ArtworkTestImages.h"

#include <io/artwork/ArtworkLoader.h>
#include <core/urls/URLError.h>

#include <gtest/gtest.h>

#include <optional>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

// A read-only buffer that counts the bytes taken from it.
class CountingBuffer final : public QBuffer {
public:
    explicit CountingBuffer(const QByteArray& bytes)
    {
        setData(bytes);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 consumed = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 read = QBuffer::readData(data, maxSize);
        consumed += std::max<qint64>(read, 0);
        return read;
    }
};

// The thumbnail's size, or nullopt when decoding failed with the decode error.
std::optional<QSize> thumbnailSize(const QByteArray& encoded)
{
    try {
        return decodeArtworkThumbnail(encoded).image.size();
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::Code::cannotDecodeContentData);
        return std::nullopt;
    }
}

TEST(ArtworkDecode, PixelSizeIsBoundedFromTheHeaderBeforeDecoding)
{
    // 16,384 x 3,906 = 63,995,904 pixels; 16,384 x 3,907 = 64,012,288.
    EXPECT_EQ(thumbnailSize(monochromePNG(16384, 3906, 9)), QSize(512, 122));

    const struct {
        int width, height;
    } refused[] = {{16384, 3907}, {16385, 1}, {1, 16385}};
    for (const auto& size : refused) {
        // Stored uncompressed, so decoding would have to read every pixel byte.
        const QByteArray encoded = monochromePNG(size.width, size.height, 0);
        CountingBuffer device(encoded);
        EXPECT_THROW(decodeArtworkThumbnail(device), URLError) << size.width << "x" << size.height;
        EXPECT_LT(device.consumed, 65536) << size.width << "x" << size.height << " of " << encoded.size();
    }
}

TEST(ArtworkDecode, ThumbnailsKeepTheAspectRatioWithinTheLongestSide)
{
    const struct {
        QSize source;
        const char* format;
        QSize thumbnail;
    } cases[] = {
        {{1024, 512}, "png", {512, 256}}, {{300, 2000}, "jpeg", {76, 512}}, {{2048, 2048}, "jpeg", {512, 512}},
        {{100, 50}, "png", {100, 50}},    {{640, 480}, "webp", {512, 384}}, {{1, 1}, "png", {1, 1}},
        {{5000, 1}, "png", {512, 1}},
    };
    for (const auto& c : cases) {
        const QByteArray encoded = encodeImage(solidImage(c.source.width(), c.source.height()), c.format);
        ASSERT_FALSE(encoded.isEmpty()) << c.format;
        const ArtworkImage thumbnail = decodeArtworkThumbnail(encoded);
        EXPECT_EQ(thumbnail.image.size(), c.thumbnail)
            << c.format << " " << c.source.width() << "x" << c.source.height();
        EXPECT_EQ(thumbnail.image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(thumbnail.byteCost(), qint64(4) * c.thumbnail.width() * c.thumbnail.height());
    }
}

TEST(ArtworkDecode, OrientationIsApplied)
{
    // Stored 1000 x 500 with a red top-left corner, shown turned a quarter
    // clockwise: 500 x 1000 with the red corner at the top right.
    QImage image = solidImage(1000, 500);
    image.fill(Qt::blue);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            image.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    const QByteArray encoded = encodeImage(image, "jpeg", QImageIOHandler::TransformationRotate90);
    const QImage thumbnail = decodeArtworkThumbnail(encoded).image;
    ASSERT_EQ(thumbnail.size(), QSize(256, 512));
    EXPECT_GT(qRed(thumbnail.pixel(245, 10)), 200);
    EXPECT_LT(qRed(thumbnail.pixel(10, 10)), 50);
    EXPECT_LT(qRed(thumbnail.pixel(245, 500)), 50);
    EXPECT_EQ(decodeArtworkThumbnail(encodeImage(solidImage(40, 20), "jpeg", QImageIOHandler::TransformationRotate270))
                  .image.size(),
              QSize(20, 40));
}

TEST(ArtworkDecode, UndecodableBytesFailWithTheDecodeError)
{
    const QByteArray png = encodeImage(solidImage(8, 8), "png");
    const QByteArray cases[] = {
        {},
        "not an image at all",
        QByteArray("\0\0\0\x18"
                   "ftypheic\0\0\0\0mif1heic",
                   24), // HEIF: no decoder here
        QByteArray("\0\0\0\x1c"
                   "ftypavif\0\0\0\0avifmif1miaf",
                   28),
        png.left(png.size() / 2), // truncated
    };
    for (const QByteArray& bytes : cases) {
        EXPECT_EQ(thumbnailSize(bytes), std::nullopt) << bytes.left(16).toHex().toStdString();
    }
}

} // namespace
