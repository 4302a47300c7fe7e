#pragma once

// The catalogue of the whole-program smoke run, served by the test source
// (ferrotune-test-source): one provider "indie" (the default) whose
// directory has a group "Folk" with 25 collections (three pages of 10), the
// groups "Rock" and "Jazz", and last the catch-all group "other" holding the
// 94 collections that no named group lists. There is no group "all". Every
// collection has 3 songs and a cover; every song's media is one of three
// generated MP3s. Media and covers live under one HTTPS base on loopback.

#include <testsupport/LoopbackServer.h>
#include <testsupport/SourceTestService.h>

#include <QString>
#include <QUrl>

namespace ferrotune::testing {

struct SmokeCatalogueShape {
    static constexpr int folkCollections = 25;
    static constexpr int rockCollections = 12;
    static constexpr int jazzCollections = 8;
    static constexpr int otherCollections = 94;
    static constexpr int songsPerCollection = 3;
    static constexpr int pageSize = 10;
    static constexpr int mediaFiles = 3;
};

// The title of the first song of the group "Folk": far wider than the
// player's header, so it scrolls there.
QString scrollingSongTitle();

// The provider, with media at <base>/media/<n>.mp3 (n from 1 to 3) and
// covers at <base>/art/<collection id>.png. The base is "https://<host>".
SourceTestProvider smokeCatalogueProvider(const QUrl& base);

// The catalogue of that one provider, the default.
SourceTestCatalogue smokeCatalogue(const QUrl& base);

// Lets server answer for that base: the media files as tones of toneSeconds
// (ranges honoured), every cover as a small PNG, anything else 404. False
// when sox or lame could not make the tones.
bool serveSmokeCatalogueMedia(LoopbackServer& server, int toneSeconds);

} // namespace ferrotune::testing
