/*
 * Swaps the self-check output for the write end of a pipe and puts the previous one back on
 * destruction, before the pipe is closed. Text waits in the pipe until it is asked for, then
 * gathers in a buffer, so repeated calls return the earlier lines again.
 */
#pragma once

// Collects what the self-check output receives while it lives.

#include <app/selfcheck/SmokeLog.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace ferrotune {

class CapturedOutput {
public:
    CapturedOutput()
    {
        EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
        previous_ = exchangeSmokeOutputForTest(fds_[1]);
    }
    ~CapturedOutput()
    {
        exchangeSmokeOutputForTest(previous_);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // The lines written so far, each without its time stamp.
    QStringList lines()
    {
        char buffer[4096];
        ssize_t got = 0;
        // The write end stays open, so there is no end of file; the non-blocking read fails on an
        // empty pipe and ends the loop.
        while ((got = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
            bytes_.append(buffer, got);
        }
        QStringList result;
        for (const QString& line : QString::fromUtf8(bytes_).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            EXPECT_EQ(line.indexOf(QLatin1Char(' ')), 20) << line.toStdString();
            result.append(line.mid(21));
        }
        return result;
    }

private:
    int fds_[2] = {-1, -1};
    int previous_ = 1;
    QByteArray bytes_;
};

} // namespace ferrotune
