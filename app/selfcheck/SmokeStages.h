#pragma once

// The stages of the smoke run, in the order the chain runs them. Each
// asserts with require and waits with smokeWaitFor; the first failure is
// thrown and ends the run.

#include <app/selfcheck/SmokeRun.h>

namespace ferrotune {

// Waits for the first catalogue and checks that launching played nothing.
QCoro::Task<void> runLaunchCheck(SmokeRunPtr run);

// The wheel suites on reels of their own: frame snapshots, then directional
// motion with scroll ownership and hand-off.
QCoro::Task<void> runWheelSuites(SmokeRunPtr run);
// From now on every frame the three live wheels paint is counted, and so is
// every incoherent one (SmokeRun::frames).
void installFrameRecorder(const SmokeRun& run);

// The live panel's layout: names only, which parts drag the window and which
// keep their clicks, the full and compact layouts and the pinch that switches
// them, the header's alignment, the reels' rows; the seek bar's own checks
// run inside it.
void runLayoutStage(const SmokeRun& run);

// The scrolling title on a detached title field.
void runMarqueeStage(const SmokeRun& run);
// A detached 10,000-row wheel: nine pooled rows, the styled-title cache, one
// timer for a long roll, and a cancelled roll that never completes. Keeps the
// wheel for the scroll input stage.
QCoro::Task<void> runVirtualWheelStage(SmokeRunPtr run);

// Trackpad input on the detached wheel: coalesced touch, native momentum
// ignored, one commit per landing.
QCoro::Task<void> runScrollInputStage(SmokeRunPtr run);
// The live controls: no needless redraws, play follows the command model,
// and a pending collection load keeps the header until new input drops it.
QCoro::Task<void> runControlStabilityStage(SmokeRunPtr run);

// The selected song as the first favourite: red on the song wheel only; the
// favourites scope changes neither browsing nor playback. Notes the song and
// the collection labels.
void runFavoriteColorStage(SmokeRun& run);

// The first landing waits the full grace before real audio starts (the
// first song of the collection, noted as the first favourite when the
// favourite stage has not noted it).
QCoro::Task<void> runFirstGraceStage(SmokeRunPtr run);
// Landings during playing audio: a new grace replaces the old one, the old
// audio plays on, pause cancels the grace for good, play starts the latest
// song at once. Notes the second and third songs.
QCoro::Task<void> runRapidReselectionStage(SmokeRunPtr run);

// The engine driven directly: fade-out before a swap, superseded items'
// notices ignored, fade-in to the base gain, rapid replacements install only
// the latest song, pause cancels a pending replacement for good.
QCoro::Task<void> runAudioTransitionStage(SmokeRunPtr run);
// How that stage plays a song of the reels' list: its media resolved on the
// live provider and handed straight to the engine, with the song's place on
// the reels as its bookmark. Fails when the song is no longer in the list.
QCoro::Task<void> playSongDirectly(SmokeRunPtr run, Song song);

// Two favourites under the favourites scope: random moves, natural ends and
// next stay among them while the wheels show the whole catalogue; editing the
// random strategy disturbs nothing.
QCoro::Task<void> runFavoritesRandomStage(SmokeRunPtr run);
// Removing favourites narrows the scope at once: one favourite restarts, none
// never falls back to the whole catalogue.
QCoro::Task<void> runListeningPolicyStage(SmokeRunPtr run);

// Random over the whole catalogue: pause aborts it at any moment; a landing
// redraws the play control once and lands on names only.
QCoro::Task<void> runAllCatalogueRandomStage(SmokeRunPtr run);
// The normalised directory, paging that keeps the named selection, and a
// collection chosen on its own wheel that plays only after the grace. Ends
// the run with "paged category missing" when the paged group is absent.
QCoro::Task<void> runPagingStage(SmokeRunPtr run);
// The closing checks: pause, the paging summary, the media commands bound,
// and every frame the live wheels painted since the recorder was coherent.
void runClosingStage(const SmokeRun& run);

} // namespace ferrotune
