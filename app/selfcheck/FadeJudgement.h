#pragma once

// The audio stage's judgement of the engine's fades, from the fades' starts
// and steps as a recorder on the engine saw them: each with the fade's own
// clock and the main thread read by the run when it reported. Each judge
// fails the run (require) or writes its line; a late step is forgiven only
// as far as the main thread waited for a processor.

#include <app/selfcheck/MainThreadWait.h>

#include <cstddef>
#include <vector>

namespace ferrotune {

// A fade as it started: the main thread read as the engine began it, and the
// volume it heads for.
struct FadeStart {
    MainThreadReading reading;
    float target = 0;
};

// One step of a fade as the engine took it.
struct FadeStep {
    // Seconds into the fade on the fade's own clock (what the volume was
    // computed from), and the main thread read when the step reported.
    double elapsed = 0;
    MainThreadReading reading;
    // The volume the player was given, and whether the item being replaced
    // was still the player's.
    float volume = 0;
    bool oldItem = false;
    // The fade it belongs to, an index into the starts.
    std::size_t fade = 0;
};

struct FadeRecord {
    std::vector<FadeStart> starts;
    std::vector<FadeStep> steps;
};

// No step is further into its fade than the run's clock has gone since the
// song was handed over.
void requireFadeClock(const std::vector<FadeStep>& steps, const MainThreadReading& handedOver);
// The old item's fade-out, up to the swap to the new item.
void judgeFadeOut(const std::vector<FadeStep>& steps, const MainThreadReading& handedOver);
// The new item's fade-in.
void judgeFadeIn(const FadeRecord& record);

} // namespace ferrotune
