#pragma once

// The catalogue of the whole-program smoke run, served by the test source
// (ferrotune-test-source): one provider "indie" (the default) whose
// directory has a group "Folk" with 25 collections (three pages of 10), the
// groups "Rock" and "Jazz", and last the catch-all group "other" holding the
// 94 collections that no named group lists. There is no group "all". Every
// collection has 3 songs and a cover; every song's media is one of three
// generated MP3s of different lengths, the n-th song of every collection
// playing the n-th file. Media and covers live under one HTTPS base on
// loopback.

#include <testsupport/LoopbackServer.h>
#include <testsupport/SourceTestService.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>

namespace ferrotune::testing {

struct SmokeCatalogueShape {
    static constexpr int folkCollections = 25;
    static constexpr int rockCollections = 12;
    static constexpr int jazzCollections = 8;
    static constexpr int otherCollections = 94;
    static constexpr int songsPerCollection = 3;
    static constexpr int pageSize = 10;
    static constexpr int mediaFiles = 3;
    // The length of each file in seconds, at mediaKilobits kbit/s. Each one
    // outlasts the whole smoke run (under a minute here, a few on a slow
    // machine against a service that answers late), so no song ends unless
    // a check ends it, and no wait holds only because a song ended by itself.
    static constexpr int mediaSeconds[mediaFiles] = {180, 193, 207};
    static constexpr int mediaKilobits = 64;
};

// The title of the first song of the group "Folk": far wider than the
// player's header, so it scrolls there.
QString scrollingSongTitle();

// The provider, with media at <base>/media/<n>.mp3 (n from 1 to 3) and
// covers at <base>/art/<collection id>.png. The base is "https://<host>".
// Another id gives a provider of the same shape whose songs are its own
// (their identities carry that id); it shares the media and covers.
SourceTestProvider smokeCatalogueProvider(const QUrl& base, const QString& id = QStringLiteral("indie"));

// The catalogue of that one provider, the default.
SourceTestCatalogue smokeCatalogue(const QUrl& base);

// The media files by path ("/media/<n>.mp3"): tones of the lengths and bit
// rate of SmokeCatalogueShape, or all of toneSeconds at 128 kbit/s when
// given. Empty when sox or lame could not make them.
std::map<QByteArray, QByteArray> smokeCatalogueMediaFiles(std::optional<int> toneSeconds = std::nullopt);

// Lets server answer for that base: the media files as tones of toneSeconds
// (ranges honoured), every cover as a small PNG, anything else 404. False
// when sox or lame could not make the tones.
bool serveSmokeCatalogueMedia(LoopbackServer& server, int toneSeconds);

} // namespace ferrotune::testing
