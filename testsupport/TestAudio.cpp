#include <testsupport/TestAudio.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

namespace ferrotune::testing {

namespace {

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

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
    std::lock_guard guard(mutex);
    const auto key = std::make_tuple(seconds, kilobitsPerSecond, frequency);
    if (auto it = made.find(key); it != made.end()) {
        return it->second;
    }
    const QString stem = QDir(madeFilesDirectory()).filePath(QStringLiteral("tone-%1s-%2k-%3hz").arg(seconds).arg(kilobitsPerSecond).arg(frequency));
    const QString wave = stem + QStringLiteral(".wav");
    QString mp3 = stem + QStringLiteral(".mp3");
    if (!run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                     QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                     QStringLiteral("16"), wave, QStringLiteral("synth"), QString::number(seconds),
                                     QStringLiteral("sine"), QString::number(frequency), QStringLiteral("vol"),
                                     QStringLiteral("0.5")}) ||
        !run(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("--cbr"), QStringLiteral("-b"),
                                      QString::number(kilobitsPerSecond), wave, mp3})) {
        return {};
    }
    QFile::remove(wave);
    made.emplace(key, mp3);
    return mp3;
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
