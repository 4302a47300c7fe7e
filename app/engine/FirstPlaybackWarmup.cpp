/*
 * Wakes the audio output with looped silence and holds back the first start of playback until the
 * output has had time to come up. StartupSilenceOutput builds the silence in memory, plays it
 * through its own player and turns that player's signals into a single report. FirstPlaybackWarmup
 * posts the report to its own thread, where it races against a deadline, and whichever comes first
 * opens the gate and runs the waiting closure. A generation number ties reports and timers to the
 * warm-up that started them, and end() moves it on.
 */
#include <app/engine/FirstPlaybackWarmup.h>

#include <app/engine/Logging.h>
#include <platform/media/MediaItem.h>
#include <platform/media/MemoryMediaFile.h>
#include <runtime/async/Async.h>
#include <runtime/support/Precondition.h>

#include <QDataStream>
#include <QIODevice>
#include <QPointer>
#include <QThread>

#include <mutex>

namespace ferrotune {

namespace {

// Half a second of 16-bit stereo silence at 44.1 kHz as a WAV file in
// memory, made once per process; the silent player loops it. It is never
// written to a folder, so no run leaves it behind.
QUrl silenceFile()
{
    static std::once_flag once;
    static std::unique_ptr<MemoryMediaFile> file;
    std::call_once(once, [] {
        // At 22050 frames of 2 channels and 2 bytes, the samples take 88200 bytes. The header
        // fields follow from that: a RIFF size of 36 + 88200 = 88236, a byte rate of 176400 and a
        // block size of 4.
        constexpr quint32 rate = 44100, channels = 2, bytesPerSample = 2, frames = rate / 2;
        constexpr quint32 dataBytes = frames * channels * bytesPerSample;
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // WAV stores its numbers in little-endian order, while QDataStream writes big-endian
        // unless told otherwise.
        out.setByteOrder(QDataStream::LittleEndian);
        out.writeRawData("RIFF", 4);
        out << quint32(36 + dataBytes);
        // Raw writes are needed for the tags, because streaming a C string into QDataStream would
        // put a length in front of it.
        out.writeRawData("WAVEfmt ", 8);
        out << quint32(16) << quint16(1) << quint16(channels) << rate << quint32(rate * channels * bytesPerSample)
            << quint16(channels * bytesPerSample) << quint16(8 * bytesPerSample);
        out.writeRawData("data", 4);
        out << dataBytes;
        bytes.append(QByteArray(dataBytes, '\0'));
        QString error;
        file = MemoryMediaFile::create(QStringLiteral("silence.wav"), bytes, &error);
        if (!file) {
            qCWarning(lcAppEngine, "the silence could not be made: %s", qPrintable(error));
        }
    });
    // A failed creation is not tried again: call_once has run, so later calls also get the empty
    // URL, which start() reports as not started.
    return file ? file->url() : QUrl();
}

} // namespace

StartupSilenceOutput::StartupSilenceOutput(MediaPlayerOptions options) : options_(std::move(options))
{
    // The file lasts only 0.5 s, while the silence may have to run for up to 1.5 s.
    options_.extraOptions.append({QStringLiteral("loop-file"), QStringLiteral("inf")});
}

StartupSilenceOutput::~StartupSilenceOutput()
{
    observers_.reset();
    completion_ = nullptr;
}

void StartupSilenceOutput::start(std::function<void(bool)> completion)
{
    precondition(QThread::currentThread() == thread(), "StartupSilenceOutput used off its thread");
    // An attempt still pending is dropped here without its completion being called, so only the
    // newest caller gets a report.
    stop();
    completion_ = std::move(completion);
    const QUrl silence = silenceFile();
    if (!player_) {
        player_ = makeMediaPlayer(options_);
    }
    if (silence.isEmpty() || player_->status() == MediaPlayer::Status::failed) {
        report(false);
        return;
    }
    auto item = MediaItem::create(silence);
    observers_ = std::make_unique<QObject>();
    QObject::connect(player_.get(), &MediaPlayer::timeControlStatusChanged, observers_.get(), [this] {
        if (player_->timeControlStatus() == MediaPlayer::TimeControlStatus::playing) {
            report(true);
        }
    });
    // The closure holds the item as a plain pointer. A shared pointer stored in the item's own
    // connection would keep the item alive through itself.
    QObject::connect(item.get(), &MediaItem::statusChanged, observers_.get(), [this, item = item.get()] {
        if (item->status() == MediaItem::Status::failed) {
            qCInfo(lcAppEngine, "the silent output did not start: %s",
                   qPrintable(item->error() ? item->error()->description : QString()));
            report(false);
        }
    });
    player_->setVolume(1.0f);
    player_->replaceCurrentItem(item);
    player_->play();
}

void StartupSilenceOutput::stop()
{
    precondition(QThread::currentThread() == thread(), "StartupSilenceOutput used off its thread");
    // The completion and observers go before the player is paused, so nothing the player signals
    // while it shuts down can become a report.
    completion_ = nullptr;
    observers_.reset();
    // The player goes with the silence, and the mpv instance behind it ends
    // on a worker: a later warm-up, which only a start that was never heard
    // asks for, makes a new one.
    if (const std::unique_ptr<MediaPlayer> player = std::move(player_)) {
        player->pause();
        player->replaceCurrentItem(nullptr);
    }
}

bool StartupSilenceOutput::isRunningForTest() const
{
    return player_ && player_->currentItem() && player_->rate() > 0;
}

void StartupSilenceOutput::report(bool started)
{
    // Taking the completion out first makes the report happen once, whichever signal comes first,
    // and leaves the members free for a completion that calls start() or stop().
    if (auto completion = std::exchange(completion_, nullptr)) {
        observers_.reset();
        completion(started);
    }
}

FirstPlaybackWarmup::FirstPlaybackWarmup(StartOutput startOutput, StopOutput stopOutput, Scheduler& scheduler)
    : gateTimer_(scheduler), deadlineTimer_(scheduler), releaseTimer_(scheduler), startOutput_(std::move(startOutput)),
      stopOutput_(std::move(stopOutput))
{
}

FirstPlaybackWarmup::FirstPlaybackWarmup(std::shared_ptr<SilentOutput> output, Scheduler& scheduler)
    : FirstPlaybackWarmup([output](std::function<void(bool)> completion) { output->start(std::move(completion)); },
                          [output] { output->stop(); }, scheduler)
{
    output_ = std::move(output);
}

FirstPlaybackWarmup::~FirstPlaybackWarmup()
{
    // Timers and closure are cleared before the output stops, so stopping it cannot lead to a late
    // start of playback.
    gateTimer_.stop();
    deadlineTimer_.stop();
    releaseTimer_.stop();
    ready_ = nullptr;
    stopOutput_();
}

FirstPlaybackWarmup::Phase FirstPlaybackWarmup::phase() const { return phase_; }

bool FirstPlaybackWarmup::allowPlayback(std::function<void()> ready)
{
    precondition(QThread::currentThread() == thread(), "FirstPlaybackWarmup used off its thread");
    if (phase_ == Phase::ready || phase_ == Phase::completed) {
        return true;
    }
    ready_ = std::move(ready);
    // A warm-up already running is joined, not restarted: only the closure changes, and the
    // deadline still counts from the first call.
    if (phase_ == Phase::waiting) {
        return false;
    }
    phase_ = Phase::waiting;
    // The number also moves on in end(). The first warm-up runs as 1, its end makes 2, and the
    // next one runs as 3, so a late report carrying 1 matches nothing.
    const std::uint64_t generation = ++generation_;
    deadlineTimer_.startOnce(maximumWait, [this, generation] {
        if (generation_ == generation) {
            stopOutput_();
            openGate();
        }
    });
    // Opening the gate does not stop this timer, so after a normal start the silence goes on under
    // the beginning of the song.
    releaseTimer_.startOnce(maximumLifetime, [this, generation] {
        if (generation_ == generation) {
            stopOutput_();
        }
    });
    QPointer<FirstPlaybackWarmup> self(this);
    QThread* home = thread();
    // The phase and both timers are set before this call, because an output that cannot start may
    // report from inside it.
    startOutput_([self, home, generation](bool started) {
        postToThread(home, [self, generation, started] {
            if (self) {
                self->outputReported(generation, started);
            }
        });
    });
    return false;
}

void FirstPlaybackWarmup::outputReported(std::uint64_t generation, bool started)
{
    if (generation_ != generation || phase_ != Phase::waiting) {
        return;
    }
    if (started) {
        // A report at 0.1 s opens the gate at 0.5 s. One at 0.3 s would open it at 0.7 s, so the
        // deadline at 0.6 s wins and openGate() stops this timer.
        gateTimer_.startOnce(interval, [this] { openGate(); });
    } else {
        stopOutput_();
        openGate();
    }
}

void FirstPlaybackWarmup::openGate()
{
    if (phase_ != Phase::waiting) {
        return;
    }
    phase_ = Phase::ready;
    gateTimer_.stop();
    deadlineTimer_.stop();
    // The phase is already ready when the closure runs, so a closure that calls allowPlayback()
    // again gets true and can start at once.
    if (auto ready = std::exchange(ready_, nullptr)) {
        ready();
    }
}

void FirstPlaybackWarmup::end(bool completed)
{
    precondition(QThread::currentThread() == thread(), "FirstPlaybackWarmup used off its thread");
    ++generation_;
    ready_ = nullptr;
    gateTimer_.stop();
    deadlineTimer_.stop();
    releaseTimer_.stop();
    phase_ = completed ? Phase::completed : Phase::idle;
    stopOutput_();
}

} // namespace ferrotune
