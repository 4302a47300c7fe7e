// The generated tones, read back here with a frame reader and a decoder of
// their own: MPEG-1 Layer III frames at the bit rate asked for and nothing
// else, each standing alone, a header frame that counts them and the bytes,
// as many as the length asked for, and a tone whose loops join seamlessly.

#include <testsupport/TestAudio.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ferrotune::testing {
namespace {

constexpr double sampleRate = 44100;
constexpr double samplesPerFrame = 1152;

struct FrameHeader {
    bool mpeg1Layer3 = false;
    int kilobits = 0;
    int sampleRate = 0;
    bool crc = false;
    int padding = 0;
    bool stereo = false;
};

FrameHeader readHeader(const QByteArray& bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return int(std::uint8_t(bytes[at + i])); };
    constexpr int kilobits[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    constexpr int rates[4] = {44100, 48000, 32000, 0};
    FrameHeader header;
    header.mpeg1Layer3 = byte(0) == 0xff && (byte(1) & 0xfe) == 0xfa;
    header.crc = (byte(1) & 1) == 0;
    header.kilobits = kilobits[byte(2) >> 4];
    header.sampleRate = rates[(byte(2) >> 2) & 3];
    header.padding = (byte(2) >> 1) & 1;
    header.stereo = (byte(3) >> 6) != 3;
    return header;
}

struct Walk {
    qsizetype frames = 0;
    bool onlyFrames = true; // every byte in a frame of the kind asked for
    bool standAlone = true; // no frame takes data from an earlier one
    // The first frame's length and the 116 bytes after its side
    // information: a header frame's tag, its flags, frame count, byte count
    // and table of contents.
    qsizetype firstLength = 0;
    QByteArray firstTag;
};

// Steps from frame to frame by the headers' lengths.
Walk walkFrames(const QByteArray& bytes, int kilobits)
{
    Walk walk;
    qsizetype at = 0;
    while (at < bytes.size() && walk.onlyFrames) {
        const FrameHeader header = bytes.size() - at >= 6 ? readHeader(bytes, at) : FrameHeader{};
        const qsizetype length =
            header.sampleRate > 0 ? 144 * 1000 * header.kilobits / header.sampleRate + header.padding : 0;
        walk.onlyFrames = header.mpeg1Layer3 && header.kilobits == kilobits && header.sampleRate == 44100 &&
                          header.stereo && length > 0 && at + length <= bytes.size();
        if (!walk.onlyFrames) {
            break;
        }
        // The side information opens with main_data_begin (9 bits): how far
        // back in earlier frames this frame's data starts.
        const qsizetype side = at + 4 + (header.crc ? 2 : 0);
        const int mainDataBegin = (int(std::uint8_t(bytes[side])) << 1) | (std::uint8_t(bytes[side + 1]) >> 7);
        walk.standAlone = walk.standAlone && mainDataBegin == 0;
        if (walk.frames == 0) {
            walk.firstLength = length;
            walk.firstTag = bytes.mid(side + 32, 116);
        }
        ++walk.frames;
        at += length;
    }
    return walk;
}

quint32 bigEndianAt(const QByteArray& bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

// The left channel of the file decoded by lame; empty when it failed.
std::vector<std::int16_t> decodedLeft(const QString& mp3)
{
    QTemporaryDir directory;
    const QString wave = directory.filePath(QStringLiteral("decoded.wav"));
    QProcess lame;
    lame.start(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("--decode"), mp3, wave});
    if (!lame.waitForFinished(60000) || lame.exitCode() != 0) {
        return {};
    }
    const QByteArray bytes = readFileBytes(wave);
    const qsizetype data = bytes.indexOf("data");
    if (data < 0) {
        return {};
    }
    std::vector<std::int16_t> left;
    for (qsizetype at = data + 8; at + 4 <= bytes.size(); at += 4) {
        left.push_back(
            std::int16_t(std::uint16_t(std::uint8_t(bytes[at])) | std::uint16_t(std::uint8_t(bytes[at + 1])) << 8));
    }
    return left;
}

TEST(TestAudio, ToneIsCountedConstantBitRateFramesThatStandAloneAndLastAsLongAsAsked)
{
    struct Case {
        int seconds;
        int kilobits;
        int frequency;
    };
    // The smoke run's lengths, one longer than the test source allows, a short one.
    for (const Case& c : {Case{180, 64, 330}, Case{207, 64, 554}, Case{600, 128, 440}, Case{2, 192, 440}}) {
        SCOPED_TRACE(::testing::Message() << c.seconds << " s, " << c.kilobits << " kbit/s");
        const QByteArray bytes = readFileBytes(toneMp3(c.seconds, c.kilobits, c.frequency));
        ASSERT_FALSE(bytes.isEmpty());
        const Walk walk = walkFrames(bytes, c.kilobits);
        EXPECT_TRUE(walk.onlyFrames) << "a tag, a header of another kind or another bit rate";
        EXPECT_TRUE(walk.standAlone) << "a frame uses the bit reservoir";
        // First a header frame of a constant bit rate ("Info") with the
        // number of frames after it, the file's size and a table of contents
        // that puts each hundredth of the time at that share of the bytes.
        ASSERT_EQ(walk.firstTag.size(), 116);
        EXPECT_EQ(walk.firstTag.left(4), "Info");
        EXPECT_EQ(bigEndianAt(walk.firstTag, 4) & 0x7, 0x7u) << "flags for the counts and the table";
        const qsizetype frames = walk.frames - 1;
        EXPECT_EQ(bigEndianAt(walk.firstTag, 8), quint32(frames));
        EXPECT_EQ(bigEndianAt(walk.firstTag, 12), quint32(bytes.size()));
        for (int hundredth = 0; hundredth < 100; ++hundredth) {
            EXPECT_NEAR(std::uint8_t(walk.firstTag[16 + hundredth]), hundredth * 2.56, 1.0) << hundredth;
        }
        const double frameSeconds = samplesPerFrame / sampleRate;
        EXPECT_NEAR(double(frames) * frameSeconds, c.seconds, frameSeconds / 2);
        // The audio's size at the bit rate gives the same length, so a byte
        // in proportion is the time in proportion.
        const double estimated = double(bytes.size() - walk.firstLength) * 8 / (c.kilobits * 1000.0);
        EXPECT_NEAR(estimated, double(frames) * frameSeconds, 0.001);
    }
}

TEST(TestAudio, AToneWithoutItsHeaderFileSizeKeepsItsFrameCountTableAndAudio)
{
    const QByteArray tone = readFileBytes(toneMp3(4, 128));
    ASSERT_FALSE(tone.isEmpty());
    const QByteArray bytes = withoutHeaderFileSize(tone);
    ASSERT_EQ(bytes.size(), tone.size());
    const Walk walk = walkFrames(bytes, 128);
    EXPECT_TRUE(walk.onlyFrames);
    ASSERT_EQ(walk.firstTag.size(), 116);
    EXPECT_EQ(walk.firstTag.left(4), "Info");
    EXPECT_EQ(bigEndianAt(walk.firstTag, 4), 0x5u) << "flags for the frame count and the table only";
    EXPECT_EQ(bigEndianAt(walk.firstTag, 8), quint32(walk.frames - 1));
    for (int hundredth = 0; hundredth < 100; ++hundredth) {
        EXPECT_NEAR(std::uint8_t(walk.firstTag[12 + hundredth]), hundredth * 2.56, 1.0) << hundredth;
    }
    EXPECT_EQ(bytes.mid(walk.firstLength), tone.mid(walk.firstLength)) << "the audio frames changed";
    // Nothing to take it from in a file without that header frame.
    EXPECT_TRUE(withoutHeaderFileSize(readFileBytes(vbrMp3WithoutFrameCount())).isEmpty());
}

TEST(TestAudio, RepeatedToneKeepsItsLevelAcrossTheJoinsAndItsFrequency)
{
    constexpr int frequency = 554;
    const QString mp3 = toneMp3(20, 64, frequency);
    ASSERT_FALSE(mp3.isEmpty());
    const std::vector<std::int16_t> left = decodedLeft(mp3);
    ASSERT_GT(left.size(), std::size_t(19 * sampleRate));
    // Past the decoder's start, the peak of every stretch of 256 samples
    // (two cycles or more) stays at the tone's level: a join where the wave
    // does not go on as it was (frames overlap, so a broken wave fades out
    // and in again) dips there.
    constexpr std::size_t stretch = 256;
    const std::size_t from = 4 * std::size_t(samplesPerFrame);
    std::vector<int> peaks;
    for (std::size_t at = from; at + stretch <= left.size(); at += stretch) {
        int peak = 0;
        for (std::size_t i = at; i < at + stretch; ++i) {
            peak = std::max(peak, std::abs(int(left[i])));
        }
        peaks.push_back(peak);
    }
    const auto [lowest, highest] = std::minmax_element(peaks.begin(), peaks.end());
    EXPECT_GT(*lowest, 0.98 * *highest) << "a dip at "
                                        << (from + std::size_t(lowest - peaks.begin()) * stretch) / sampleRate << " s";
    EXPECT_GT(*highest, 15000); // a sine at half the full scale
    int upward = 0;
    for (std::size_t i = from + 1; i < left.size(); ++i) {
        upward += left[i - 1] < 0 && left[i] >= 0 ? 1 : 0;
    }
    EXPECT_NEAR(upward / (double(left.size() - from) / sampleRate), frequency, 1.0);
}

} // namespace
} // namespace ferrotune::testing
