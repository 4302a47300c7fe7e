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

} // namespace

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
