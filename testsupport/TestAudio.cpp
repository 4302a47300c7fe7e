#include <testsupport/TestAudio.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace ferrotune::testing {

namespace {

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The directory the made files live in until the process ends.
QString madeFilesDirectory()
{
    static const auto directory = std::make_unique<QTemporaryDir>();
    return directory->path();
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
    const QDir directory(madeFilesDirectory());
    const QString quiet = directory.filePath(QStringLiteral("vbr-quiet.wav"));
    const QString noise = directory.filePath(QStringLiteral("vbr-noise.wav"));
    const QString wave = directory.filePath(QStringLiteral("vbr.wav"));
    const QString mp3 = directory.filePath(QStringLiteral("vbr-without-frame-count.mp3"));
    const QStringList format = {QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
                                QStringLiteral("-b"), QStringLiteral("16")};
    // lame -t writes no header frame: no frame count, no table of contents.
    if (!run(QStringLiteral("sox"), QStringList{QStringLiteral("-n")} + format +
                                        QStringList{quiet, QStringLiteral("trim"), QStringLiteral("0"),
                                                    QStringLiteral("1")}) ||
        !run(QStringLiteral("sox"), QStringList{QStringLiteral("-n")} + format +
                                        QStringList{noise, QStringLiteral("synth"), QStringLiteral("3"),
                                                    QStringLiteral("whitenoise"), QStringLiteral("vol"),
                                                    QStringLiteral("0.5")}) ||
        !run(QStringLiteral("sox"), {quiet, noise, wave}) ||
        !run(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-V"), QStringLiteral("0"),
                                      QStringLiteral("-t"), wave, mp3})) {
        return {};
    }
    for (const QString& path : {quiet, noise, wave}) {
        QFile::remove(path);
    }
    made = mp3;
    return made;
}

QString toneMp3(int seconds, int kilobitsPerSecond, int frequency)
{
    static std::mutex mutex;
    static std::unique_ptr<QTemporaryDir> directory;
    static std::map<std::tuple<int, int, int>, QString> made;
    std::lock_guard guard(mutex);
    const auto key = std::make_tuple(seconds, kilobitsPerSecond, frequency);
    if (auto it = made.find(key); it != made.end()) {
        return it->second;
    }
    if (!directory) {
        directory = std::make_unique<QTemporaryDir>();
    }
    const QString stem = QDir(directory->path()).filePath(QStringLiteral("tone-%1s-%2k-%3hz").arg(seconds).arg(kilobitsPerSecond).arg(frequency));
    const QString wave = stem + QStringLiteral(".wav");
    const QString mp3 = stem + QStringLiteral(".mp3");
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

QByteArray readFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

} // namespace ferrotune::testing
