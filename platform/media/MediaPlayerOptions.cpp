/*
 * Starts from the default player options and lets one environment variable replace the audio
 * output; the other fields keep their defaults on every path.
 */
#include <platform/media/MediaPlayerOptions.h>

#include <platform/media/Logging.h>

#include <algorithm>

namespace ferrotune {

MediaPlayerOptions programPlayerOptions()
{
    MediaPlayerOptions options;
    const QByteArray named = qgetenv("FERROTUNE_AUDIO_OUTPUT");
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so both
    // mean the default.
    if (named.isEmpty()) {
        return options;
    }
    // A list of output names only: nothing else reaches the library's options.
    const bool plain = std::all_of(named.begin(), named.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' || c == '-' || c == '_';
    });
    if (!plain) {
        qCWarning(lcPlatformMedia) << "FERROTUNE_AUDIO_OUTPUT is not a list of audio output names; using the default";
        return options;
    }
    options.audioOutput = QString::fromLatin1(named);
    return options;
}

} // namespace ferrotune
