#pragma once

// Where the player header's cover comes from: the artwork loader's thumbnail
// for an address. The loader refuses addresses outside the active provider's
// artwork hosts, and its errors (refusal, fetch, decoding, cancellation) end
// the load, so the cover keeps its placeholder.

#include <app/views/window/PlayerWindowView.h>

namespace ferrotune {

class ArtworkLoader;

// Without a loader, the process-wide one, made at the first load (not at
// start-up). A loader given must outlive every view given the fetch.
PlayerWindowView::ArtworkFetch playerArtworkFetch(ArtworkLoader* loader = nullptr);

} // namespace ferrotune
