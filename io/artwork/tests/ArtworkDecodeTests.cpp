#include "ArtworkTestImages.h"

#include <io/artwork/ArtworkLoader.h>
#include <core/urls/URLError.h>

#include <gtest/gtest.h>

#include <optional>

#include <sys/resource.h>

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

// The most the process has held resident so far, in KiB.
long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A one-bit cover of 64 million pixels takes 8 MB decoded and 256 MB at 32
// bits a pixel: it is reduced in its own format first, so that decoding it
// never holds it widened at full size. (First in this file: the process's
// peak is measured from what came before.)
TEST(ArtworkDecode, ALargeOneBitCoverIsReducedBeforeItIsWidened)
{
    const QByteArray encoded = monochromePNG(16384, 3906, 9);
    const long before = peakResidentKiB();
    EXPECT_EQ(thumbnailSize(encoded), QSize(512, 122));
    EXPECT_LT(peakResidentKiB() - before, 64 * 1024);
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

// The colour of a thumbnail pixel, named so a failure says which corner went
// where.
const char* colourName(QRgb pixel)
{
    const auto high = [](int channel) { return channel > 180; };
    const auto low = [](int channel) { return channel < 80; };
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (high(r) && low(g) && low(b)) {
        return "red";
    }
    if (low(r) && high(g) && low(b)) {
        return "green";
    }
    if (low(r) && low(g) && high(b)) {
        return "blue";
    }
    if (high(r) && high(g) && high(b)) {
        return "white";
    }
    if (low(r) && low(g) && low(b)) {
        return "black";
    }
    return "other";
}

TEST(ArtworkDecode, OrientationIsApplied)
{
    // Stored 1000 x 500, black, with a coloured block in each corner.
    QImage stored = solidImage(1000, 500, qRgb(0, 0, 0));
    const struct {
        int x, y;
        QRgb colour;
    } blocks[] = {
        {0, 0, qRgb(255, 0, 0)}, {800, 0, qRgb(0, 255, 0)}, {0, 400, qRgb(0, 0, 255)}, {800, 400, qRgb(255, 255, 255)}};
    for (const auto& block : blocks) {
        for (int y = block.y; y < block.y + 100; ++y) {
            for (int x = block.x; x < block.x + 200; ++x) {
                stored.setPixel(x, y, block.colour);
            }
        }
    }
    const QByteArray jpeg = encodeImage(stored, "jpeg");
    ASSERT_FALSE(jpeg.isEmpty());
    ASSERT_FALSE(jpeg.contains("Exif"));

    // The shown image for each Exif orientation: its size and the colours of
    // its top-left, top-right, bottom-left and bottom-right corners.
    const struct {
        quint16 orientation;
        QSize size;
        const char* corners[4];
    } cases[] = {
        {1, {512, 256}, {"red", "green", "blue", "white"}},
        {2, {512, 256}, {"green", "red", "white", "blue"}}, // mirrored
        {3, {512, 256}, {"white", "blue", "green", "red"}}, // a half turn
        {4, {512, 256}, {"blue", "white", "red", "green"}}, // flipped
        {5, {256, 512}, {"red", "blue", "green", "white"}}, // transposed
        {6, {256, 512}, {"blue", "red", "white", "green"}}, // a quarter clockwise
        {7, {256, 512}, {"white", "green", "blue", "red"}}, // transposed across the other diagonal
        {8, {256, 512}, {"green", "white", "red", "blue"}}, // a quarter anticlockwise
    };
    for (const auto& c : cases) {
        for (const bool bigEndian : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation << (bigEndian ? " MM" : " II"));
            const QByteArray tagged = withExifOrientation(jpeg, c.orientation, bigEndian);
            ASSERT_FALSE(tagged.isEmpty());
            const QImage thumbnail = decodeArtworkThumbnail(tagged).image;
            EXPECT_EQ(thumbnail.width(), c.size.width());
            EXPECT_EQ(thumbnail.height(), c.size.height());
            if (thumbnail.size() != c.size) {
                continue;
            }
            const int right = thumbnail.width() - 6;
            const int bottom = thumbnail.height() - 6;
            const QPoint corners[] = {{5, 5}, {right, 5}, {5, bottom}, {right, bottom}};
            const char* const names[] = {"top left", "top right", "bottom left", "bottom right"};
            for (int corner = 0; corner < 4; ++corner) {
                EXPECT_STREQ(colourName(thumbnail.pixel(corners[corner])), c.corners[corner]) << names[corner];
            }
        }
    }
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
