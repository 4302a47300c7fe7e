// The streaming rules that need no server: which answers a run accepts,
// which addresses are streamed, and which redirects are followed.

#include <io/streaming/ProgressiveAudioLoader.h>

#include <gtest/gtest.h>

#include <optional>

using namespace ferrotune;

TEST(ProgressiveAudioResponse, AcceptsOnlyUsableResponses)
{
    const auto head = [](int status, std::optional<QString> mime, std::optional<QByteArray> encoding,
                         std::optional<QByteArray> range, std::int64_t length) {
        return ProgressiveAudioResponseHead{status, std::move(mime), std::move(encoding), std::move(range), length};
    };
    const QString mpeg = QStringLiteral("audio/mpeg");
    const struct {
        const char* name;
        ProgressiveAudioResponseHead head;
        std::int64_t requested;
        std::optional<ProgressiveAudioResponse> expected;
    } cases[] = {
        {"partial", head(206, mpeg, {}, "bytes 100-999/5000", 900), 100, ProgressiveAudioResponse{100, 5000, 999, true}},
        {"partial without length", head(206, mpeg, {}, "bytes 0-4999/5000", -1), 0,
         ProgressiveAudioResponse{0, 5000, 4999, true}},
        {"identity encoding", head(206, mpeg, "Identity", "bytes 0-9/10", 10), 0, ProgressiveAudioResponse{0, 10, 9, true}},
        {"upper-case type", head(206, QStringLiteral("Audio/MPEG"), {}, "bytes 0-9/10", 10), 0,
         ProgressiveAudioResponse{0, 10, 9, true}},
        {"octet stream", head(206, QStringLiteral("binary/octet-stream"), {}, "bytes 0-9/10", 10), 0,
         ProgressiveAudioResponse{0, 10, 9, true}},
        {"whole", head(200, QStringLiteral("audio/x-mp3"), {}, {}, 5000), 300, ProgressiveAudioResponse{0, 5000, 4999, false}},
        {"unknown total", head(206, mpeg, {}, "bytes 0-99/*", 100), 0, std::nullopt},
        {"other first byte", head(206, mpeg, {}, "bytes 5-99/100", 95), 0, std::nullopt},
        {"length disagrees", head(206, mpeg, {}, "bytes 0-99/100", 50), 0, std::nullopt},
        {"last past total", head(206, mpeg, {}, "bytes 0-100/100", 101), 0, std::nullopt},
        {"last before offset", head(206, mpeg, {}, "bytes 10-5/100", -1), 10, std::nullopt},
        {"zero total", head(206, mpeg, {}, "bytes 0-0/0", 1), 0, std::nullopt},
        {"no range header", head(206, mpeg, {}, {}, 100), 0, std::nullopt},
        {"other unit", head(206, mpeg, {}, "items 0-9/10", 10), 0, std::nullopt},
        {"signed number", head(206, mpeg, {}, "bytes +0-9/10", 10), 0, std::nullopt},
        {"gzip", head(206, mpeg, "gzip", "bytes 0-9/10", 10), 0, std::nullopt},
        {"empty encoding", head(206, mpeg, "", "bytes 0-9/10", 10), 0, std::nullopt},
        {"no type", head(206, {}, {}, "bytes 0-9/10", 10), 0, std::nullopt},
        {"web page", head(200, QStringLiteral("text/html"), {}, {}, 10), 0, std::nullopt},
        {"whole without length", head(200, mpeg, {}, {}, -1), 0, std::nullopt},
        {"empty whole", head(200, mpeg, {}, {}, 0), 0, std::nullopt},
        {"not found", head(404, mpeg, {}, {}, 10), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressiveAudioResponse::accept(c.head, c.requested), c.expected) << c.name;
    }
}

TEST(ProgressiveAudioAsset, StreamsOnlyPlainMp3Addresses)
{
    const struct {
        const char* url;
        const char* streamed;
    } cases[] = {
        {"https://media.example.com/a/song.mp3", "ferrotune-stream://media.example.com/a/song.mp3"},
        {"HTTPS://media.example.com/SONG.MP3", "ferrotune-stream://media.example.com/SONG.MP3"},
        {"http://127.0.0.1:8080/x/song.mp3?token=abc&b=2", "ferrotune-stream://127.0.0.1:8080/x/song.mp3?token=abc&b=2"},
        {"https://media.example.com/song.aac", nullptr},
        {"https://media.example.com/song.mp3.txt", nullptr},
        {"https://media.example.com/play?file=song.mp3", nullptr},
        {"ftp://media.example.com/song.mp3", nullptr},
        {"https://user@media.example.com/song.mp3", nullptr},
        {"https://user:secret@media.example.com/song.mp3", nullptr},
        {"file:///music/song.mp3", nullptr},
    };
    for (const auto& c : cases) {
        const QUrl url(QString::fromUtf8(c.url));
        const auto streamed = ProgressiveAudioAsset::streamedAddress(url);
        const auto item = ProgressiveAudioAsset::item(url);
        if (c.streamed) {
            ASSERT_TRUE(streamed.has_value()) << c.url;
            EXPECT_EQ(streamed->toString(), QString::fromUtf8(c.streamed)) << c.url;
            EXPECT_EQ(item->asset()->url(), *streamed) << c.url;
            auto loader = std::dynamic_pointer_cast<ProgressiveAudioLoader>(item->asset()->resourceLoaderDelegate());
            ASSERT_TRUE(loader) << c.url;
            EXPECT_EQ(loader->url(), url) << c.url;
            EXPECT_EQ(ProgressiveAudioAsset::transferSnapshot(*item), ProgressiveAudioTransferSnapshot{}) << c.url;
        } else {
            EXPECT_FALSE(streamed.has_value()) << c.url;
            EXPECT_EQ(item->asset()->url(), url) << c.url;
            EXPECT_FALSE(item->asset()->resourceLoaderDelegate()) << c.url;
            EXPECT_FALSE(ProgressiveAudioAsset::transferSnapshot(*item).has_value()) << c.url;
        }
    }
}

TEST(ProgressiveAudioLoader, RedirectRule)
{
    const QUrl https(QStringLiteral("https://Media.example.com/a.mp3"));
    const QUrl http(QStringLiteral("http://127.0.0.1:8080/a.mp3"));
    const struct {
        const QUrl& original;
        const char* target;
        int followed;
        bool allowed;
    } cases[] = {
        {https, "https://media.EXAMPLE.com/b.mp3", 0, true},
        {https, "https://media.example.com/b.mp3", 4, true},
        {https, "https://media.example.com/b.mp3", 5, false},
        {https, "http://media.example.com/b.mp3", 0, false},
        {https, "https://other.example.com/b.mp3", 0, false},
        {https, "https://media.example.com:443/b.mp3", 0, false},
        {https, "https://user@media.example.com/b.mp3", 0, false},
        {https, "ftp://media.example.com/b.mp3", 0, false},
        {http, "https://127.0.0.1:8080/b.mp3", 0, true},
        {http, "http://127.0.0.1:8081/b.mp3", 0, false},
        {http, "http://127.0.0.1/b.mp3", 0, false},
        {http, "http://localhost:8080/b.mp3", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressiveAudioLoader::allowsRedirect(c.original, QUrl(QString::fromUtf8(c.target)), c.followed),
                  c.allowed)
            << c.target << " after " << c.followed;
    }
}
