#pragma once

// MP3 files made at test time (sox for a tone, lame to encode), kept for the
// rest of the process in a temporary folder that its destructors remove.

#include <QByteArray>
#include <QString>

namespace ferrotune::testing {

// The path of a constant-bit-rate MP3 (MPEG-1 Layer III, 44.1 kHz, stereo)
// of a sine tone near frequency (within 0.4 Hz), at the bit rate in kbit/s,
// lasting seconds to within half a frame (13 ms). Its header frame (the tag
// "Info") gives its frame count, size and table of contents, so a player
// reads that length and seeks straight to a byte in proportion; no encoder
// delay or padding is trimmed. Every
// frame stands alone (no bit reservoir): the file repeats one loop of
// frames encoded once per bit rate and frequency, so a long tone costs no
// more to make than a short one. An empty string when sox or lame failed.
QString toneMp3(int seconds, int kilobitsPerSecond = 192, int frequency = 440);

// The bytes of a tone from toneMp3 whose header frame names no file size
// (its frame count and table of contents kept), as some encoders write it:
// a reader that cannot learn the size of what it reads still takes the
// length from the frame count, where a size it cannot check against makes
// it drop the count. Empty when mp3 has no such header frame.
QByteArray withoutHeaderFileSize(const QByteArray& mp3);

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
