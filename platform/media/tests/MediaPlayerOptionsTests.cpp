// The options the program's players are made with.

#include <platform/media/MediaPlayerOptions.h>

#include <QByteArray>

#include <gtest/gtest.h>

using namespace ferrotune;

// Each case changes the variable within one process, so programPlayerOptions has to read it afresh
// at every call.
TEST(ProgramPlayerOptions, TakeTheAudioOutputFromTheEnvironmentOnlyAsPlainNames)
{
    const QByteArray saved = qgetenv("FERROTUNE_AUDIO_OUTPUT");
    // qgetenv gives an empty array for an unset variable as well as an empty one, so this flag is
    // needed to restore the right one.
    const bool wasSet = qEnvironmentVariableIsSet("FERROTUNE_AUDIO_OUTPUT");
    struct Case {
        const char* value; // nullptr: unset
        const char* output;
    };
    // Lowercase names pass unchanged, trailing comma included. A space, a colon or capitals turn
    // the whole value into "auto".
    for (const Case& c : {Case{nullptr, "auto"}, Case{"", "auto"}, Case{"null", "null"}, Case{"pulse,alsa,", "pulse,alsa,"},
                          Case{"null --ao-foo", "auto"}, Case{"pcm:file=/tmp/x", "auto"}, Case{"NULL", "auto"}}) {
        if (c.value) {
            qputenv("FERROTUNE_AUDIO_OUTPUT", c.value);
        } else {
            qunsetenv("FERROTUNE_AUDIO_OUTPUT");
        }
        EXPECT_EQ(programPlayerOptions().audioOutput, QString::fromLatin1(c.output)) << (c.value ? c.value : "unset");
        EXPECT_TRUE(programPlayerOptions().extraOptions.isEmpty());
    }
    if (wasSet) {
        qputenv("FERROTUNE_AUDIO_OUTPUT", saved);
    } else {
        qunsetenv("FERROTUNE_AUDIO_OUTPUT");
    }
}
