#pragma once

// MP3 files made at test time (sox for a tone, lame to encode), kept for the
// rest of the process in a temporary folder that its destructors remove.

#include <QByteArray>
#include <QString>

namespace ferrotune::testing {

// The path of a constant-bitrate MP3 of a sine tone lasting seconds, at the
// bit rate in kbit/s; an empty string when sox or lame failed.
QString toneMp3(int seconds, int kilobitsPerSecond = 192, int frequency = 440);

// The path of a variable-bit-rate MP3 without a frame-count header: four
// seconds of loud noise, the first at 32 kbit/s, the rest at 320. Its
// duration, estimated from its size and its first (small) frames, is many
// times what it plays.
// An empty string when sox or lame failed.
QString vbrMp3WithoutFrameCount();

// Removes every file made so far, for a process that ends without running
// its destructors (with _exit): called last, as the paths handed out before
// are gone.
void removeMadeFiles();

// The file's bytes.
QByteArray readFileBytes(const QString& path);

} // namespace ferrotune::testing
