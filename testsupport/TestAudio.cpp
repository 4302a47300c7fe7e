#include <testsupport/TestAudio.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace ferrotune::testing {

namespace {

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

namespace tone {
// MPEG-1 Layer III at 44.1 kHz.
constexpr int sampleRate = 44100;
constexpr int samplesPerFrame = 1152;
// A tone is encoded once for this many frames (1.28 s) and the loop
// repeated to the length asked for. At 44.1 kHz a frame's size alternates
// between two lengths (the padding byte) in a pattern that repeats every
// 49 frames at any bit rate, so whole loops keep the bit rate exact: a
// share of the bytes is the same share of the time.
constexpr int loopFrames = 49;
} // namespace tone

// The folder the made files live in, made on first use; it goes with the
// process's destructors or with removeMadeFiles().
struct MadeFilesFolder {
    std::mutex mutex;
    std::unique_ptr<QTemporaryDir> directory;
};

MadeFilesFolder& madeFilesFolder()
{
    static MadeFilesFolder folder;
    return folder;
}

QString madeFilesDirectory()
{
    MadeFilesFolder& folder = madeFilesFolder();
    std::lock_guard guard(folder.mutex);
    if (!folder.directory) {
        folder.directory = std::make_unique<QTemporaryDir>();
    }
    return folder.directory->path();
}

// The length in bytes of the MPEG-1 Layer III frame at 44.1 kHz whose
// header starts at at; 0 when there is no such header.
qsizetype layer3FrameLength(const QByteArray& bytes, qsizetype at)
{
    constexpr int kilobits[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    if (bytes.size() - at < 4) {
        return 0;
    }
    const auto byte = [&](qsizetype i) { return std::uint32_t(std::uint8_t(bytes[at + i])); };
    const std::uint32_t header = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // Sync, MPEG-1, Layer III, 44.1 kHz.
    if ((header & 0xfffe0c00u) != 0xfffa0000u) {
        return 0;
    }
    return qsizetype(144000) * kilobits[(header >> 12) & 0xf] / tone::sampleRate + ((header >> 9) & 1);
}

// Splits bytes made only of MPEG-1 Layer III frames at 44.1 kHz into its
// frames; empty when anything else is found (a tag, a header of another
// kind, a frame cut short).
std::vector<QByteArray> layer3Frames(const QByteArray& bytes)
{
    std::vector<QByteArray> frames;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = layer3FrameLength(bytes, at);
        if (length == 0 || bytes.size() - at < length) {
            return {};
        }
        frames.push_back(bytes.mid(at, length));
        at += length;
    }
    return frames;
}

// The header frame that goes before frames audio frames of audioBytes, the
// first of them firstFrame: that frame's header without padding or
// checksum, empty side information, then the tag "Info" (a constant bit
// rate) with the frame count, the whole file's size and a table of
// contents (the byte at each hundredth of the time, in 256ths of the size:
// in proportion), as an encoder writes it, without the encoder's own fields
// (no delay or padding to trim). A player takes the exact length from it
// and seeks to the byte the table names; without it, one may read its way
// through the file to a seek's target instead.
QByteArray infoFrame(const QByteArray& firstFrame, qsizetype frames, qsizetype audioBytes)
{
    QByteArray frame = firstFrame.left(4);
    frame[1] = char(frame[1] | 0x01);
    frame[2] = char(frame[2] & ~0x02);
    const qsizetype length = layer3FrameLength(frame, 0);
    frame += QByteArray(length - frame.size(), '\0');
    QByteArray tag("Info");
    constexpr quint32 framesBytesAndContents = 0x7;
    for (const quint32 value : {framesBytesAndContents, quint32(frames), quint32(length + audioBytes)}) {
        char bytes[4];
        qToBigEndian(value, bytes);
        tag.append(bytes, 4);
    }
    for (int hundredth = 0; hundredth < 100; ++hundredth) {
        tag.append(char(hundredth * 256 / 100));
    }
    // After the 32 bytes of a stereo frame's side information.
    frame.replace(36, tag.size(), tag);
    return frame;
}

// One loop of a tone near frequency: loopFrames frames at the bit rate,
// each standing alone (no bit reservoir), cut from the steady middle of a
// constant-bit-rate encoding without a header frame (no frame count, no
// encoder delay to trim). The tone is snapped to a whole number of cycles
// per loop, so loops played one after another join without a dip. Empty
// when sox or lame failed.
std::vector<QByteArray> encodeToneLoop(const QDir& directory, int kilobitsPerSecond, int frequency)
{
    const double loopSeconds = double(tone::loopFrames) * tone::samplesPerFrame / tone::sampleRate;
    const double snapped = std::max(1.0, std::round(frequency * loopSeconds)) / loopSeconds;
    // The lead-in frames carry the encoder's delay and its first decisions.
    constexpr int leadFrames = 8;
    const double seconds = double(leadFrames + tone::loopFrames + 2) * tone::samplesPerFrame / tone::sampleRate;
    const QString stem = directory.filePath(QStringLiteral("tone-loop-%1k-%2hz").arg(kilobitsPerSecond).arg(frequency));
    const QString wave = stem + QStringLiteral(".wav");
    const QString mp3 = stem + QStringLiteral(".mp3");
    const bool encoded =
        run(QStringLiteral("sox"),
            {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(tone::sampleRate),
             QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), wave,
             QStringLiteral("synth"), QString::number(seconds, 'f', 6), QStringLiteral("sine"),
             QString::number(snapped, 'f', 6), QStringLiteral("vol"), QStringLiteral("0.5")}) &&
        run(QStringLiteral("lame"),
            {QStringLiteral("--quiet"), QStringLiteral("--cbr"), QStringLiteral("-b"),
             QString::number(kilobitsPerSecond), QStringLiteral("--resample"), QStringLiteral("44.1"),
             QStringLiteral("-t"), QStringLiteral("--nores"), wave, mp3});
    const std::vector<QByteArray> frames = encoded ? layer3Frames(readFileBytes(mp3)) : std::vector<QByteArray>{};
    QFile::remove(wave);
    QFile::remove(mp3);
    if (qsizetype(frames.size()) < leadFrames + tone::loopFrames) {
        return {};
    }
    return {frames.begin() + leadFrames, frames.begin() + leadFrames + tone::loopFrames};
}

} // namespace

QString vbrMp3WithoutFrameCount()
{
    static std::mutex mutex;
    static QString made;
    std::lock_guard guard(mutex);
    if (!made.isEmpty()) {
        return made;
    }
    // Two runs of loud noise, each its own MP3 stream without a header frame
    // (lame -t: no frame count, no table of contents), the first at a low
    // bit rate, the second at a high one, joined into one file: the frames
    // change bit rate as a variable-bit-rate file's do, and a duration
    // taken from the size and the first frames' rate comes out many times
    // too long. (A quiet start in one lame run does not do it: lame spends
    // more on the first frames, so the estimate even falls short.)
    const QDir directory(madeFilesDirectory());
    const QStringList format = {QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
                                QStringLiteral("-b"), QStringLiteral("16")};
    QByteArray joined;
    for (const auto& [seconds, kilobits] : {std::pair{1, 32}, std::pair{3, 320}}) {
        const QString wave = directory.filePath(QStringLiteral("vbr-%1.wav").arg(kilobits));
        const QString part = directory.filePath(QStringLiteral("vbr-%1.mp3").arg(kilobits));
        const bool encoded =
            run(QStringLiteral("sox"), QStringList{QStringLiteral("-n")} + format +
                                           QStringList{wave, QStringLiteral("synth"), QString::number(seconds),
                                                       QStringLiteral("whitenoise"), QStringLiteral("vol"),
                                                       QStringLiteral("0.5")}) &&
            run(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QString::number(kilobits),
                                         QStringLiteral("--resample"), QStringLiteral("44.1"), QStringLiteral("-t"),
                                         wave, part});
        joined += encoded ? readFileBytes(part) : QByteArray();
        QFile::remove(wave);
        QFile::remove(part);
        if (!encoded) {
            return {};
        }
    }
    const QString mp3 = directory.filePath(QStringLiteral("vbr-without-frame-count.mp3"));
    QFile file(mp3);
    if (!file.open(QIODevice::WriteOnly) || file.write(joined) != joined.size() || !file.flush()) {
        return {};
    }
    made = mp3;
    return made;
}

QString toneMp3(int seconds, int kilobitsPerSecond, int frequency)
{
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int>, QString> made;
    static std::map<std::pair<int, int>, std::vector<QByteArray>> loops;
    std::lock_guard guard(mutex);
    const auto key = std::make_tuple(seconds, kilobitsPerSecond, frequency);
    if (auto it = made.find(key); it != made.end()) {
        return it->second;
    }
    const QDir directory(madeFilesDirectory());
    auto loop = loops.find({kilobitsPerSecond, frequency});
    if (loop == loops.end()) {
        std::vector<QByteArray> frames = encodeToneLoop(directory, kilobitsPerSecond, frequency);
        if (frames.empty()) {
            return {};
        }
        loop = loops.emplace(std::pair{kilobitsPerSecond, frequency}, std::move(frames)).first;
    }
    // The frame count nearest the length asked for.
    const qsizetype count =
        std::max<qsizetype>(1, std::llround(double(seconds) * tone::sampleRate / tone::samplesPerFrame));
    QByteArray audio;
    audio.reserve(count * loop->second.front().size());
    for (qsizetype i = 0; i < count; ++i) {
        audio += loop->second[std::size_t(i % tone::loopFrames)];
    }
    const QByteArray bytes = infoFrame(loop->second.front(), count, audio.size()) + audio;
    const QString mp3 =
        directory.filePath(QStringLiteral("tone-%1s-%2k-%3hz.mp3").arg(seconds).arg(kilobitsPerSecond).arg(frequency));
    QFile file(mp3);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        return {};
    }
    made.emplace(key, mp3);
    return mp3;
}

QByteArray withoutHeaderFileSize(const QByteArray& mp3)
{
    // The tag of infoFrame: after the first frame's header and side
    // information, "Info", the flags, the frame count, the size, the table.
    constexpr qsizetype tagAt = 36;
    constexpr qsizetype flagsAt = tagAt + 4;
    constexpr qsizetype sizeAt = flagsAt + 8;
    constexpr qsizetype contentsBytes = 100;
    constexpr quint32 framesAndContents = 0x5;
    if (layer3FrameLength(mp3, 0) < sizeAt + 4 + contentsBytes || mp3.mid(tagAt, 4) != "Info" ||
        qFromBigEndian<quint32>(mp3.constData() + flagsAt) != 0x7) {
        return {};
    }
    QByteArray bytes = mp3;
    char flags[4];
    qToBigEndian(framesAndContents, flags);
    bytes.replace(flagsAt, 4, QByteArray(flags, 4));
    // The table moves up into the size's place; the frame's last four bytes
    // of it fall to padding.
    bytes.replace(sizeAt, contentsBytes + 4, mp3.mid(sizeAt + 4, contentsBytes) + QByteArray(4, '\0'));
    return bytes;
}

void removeMadeFiles()
{
    MadeFilesFolder& folder = madeFilesFolder();
    std::lock_guard guard(folder.mutex);
    folder.directory.reset();
}

QByteArray readFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

} // namespace ferrotune::testing
