#pragma once

// Files and the second process that the preferences tests share.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace ferrotune::preferencestest {

// Runs the probe (a second process) over the suites in dir; answers what it
// printed.
inline QString runProbe(const QString& dir, const QStringList& args)
{
    QProcess probe;
    probe.start(QStringLiteral(PREFERENCES_PROBE), QStringList{dir} + args);
    EXPECT_TRUE(probe.waitForFinished(20000));
    EXPECT_EQ(probe.exitCode(), 0);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace ferrotune::preferencestest
