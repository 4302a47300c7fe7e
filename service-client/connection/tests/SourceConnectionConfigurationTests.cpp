/*
 * Checks the canonical URL, the token rule, the redacted text forms and the client digest. Two
 * helpers turn the thrown error into a plain result, so accepted and refused inputs can stand side
 * by side in tables. The remaining tests look at how the parts behave together: canonicalising
 * twice, printing a configuration, and comparing two spellings of one address.
 */
#include <service-client/connection/SourceConnectionConfiguration.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace ferrotune;

namespace {

// Sits exactly on the lower length limit, so taking one character away makes it too short and
// adding one still leaves the length valid.
const QString kToken = QStringLiteral("abcdefghijklmnopqrstuvwxyz012345"); // 32 bytes

// Gives the canonical text, or nullopt for a refusal. An exception of another type is not caught
// here and fails the test that called it.
std::optional<QString> canonical(const QString& text)
{
    try {
        return SourceConnectionConfiguration::canonicalBaseURL(text).toString(QUrl::FullyEncoded);
    } catch (const SourceConnectionError& error) {
        EXPECT_EQ(error, SourceConnectionError::invalidConfiguration());
        return std::nullopt;
    }
}

bool tokenAccepted(const QString& token)
{
    try {
        // The URL is a valid one, so a refusal can only come from the token.
        SourceConnectionConfiguration(QStringLiteral("https://example.com"), token);
        return true;
    } catch (const SourceConnectionError&) {
        return false;
    }
}

} // namespace

TEST(SourceConnectionConfiguration, CanonicalBaseURLTable)
{
    const struct {
        const char* text;
        const char* expected; // nullptr: refused
    } cases[] = {
        {"HTTPS://Example.COM:8443/", "https://example.com:8443"},
        {"https://example.com", "https://example.com"},
        {"https://example.com/", "https://example.com"},
        {"https://example.com:443", "https://example.com:443"},
        {"https://example.com:08443", "https://example.com:8443"},
        {"https://example.com:65535", "https://example.com:65535"},
        {"https://[2001:DB8::1]:9000/", "https://[2001:db8::1]:9000"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"HTTP://[::1]/", "http://[::1]"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        // Scheme and loopback rules.
        {"http://localhost:8080", nullptr},
        {"http://example.com", nullptr},
        {"http://127.1:8080", nullptr},
        {"http://[0:0:0:0:0:0:0:1]:8080", nullptr},
        {"http://127.0.0.2", nullptr},
        {"ftp://example.com", nullptr},
        {"wss://example.com", nullptr},
        {"example.com", nullptr},
        {"//example.com", nullptr},
        {"", nullptr},
        // Host.
        {"https://", nullptr},
        {"https:///", nullptr},
        {"https://:8443", nullptr},
        {"https:example.com", nullptr},
        {"https://ex%41mple.com", nullptr},
        {"https://[fe80::1%25eth0]", nullptr},
        {"https://例子.com", nullptr},
        {"https://exa<mple.com", nullptr},
        {"https://[::1", nullptr},
        {"https://[]", nullptr},
        // User, password, query, fragment, path.
        {"https://@example.com", nullptr},
        {"https://user@example.com", nullptr},
        {"https://user:pw@example.com", nullptr},
        {"https://:@example.com", nullptr},
        {"https://example.com?", nullptr},
        {"https://example.com/?", nullptr},
        {"https://example.com#", nullptr},
        {"https://example.com?a=1", nullptr},
        {"https://example.com#top", nullptr},
        {"https://example.com/api", nullptr},
        {"https://example.com//", nullptr},
        {"https://example.com/%2F", nullptr},
        // Port.
        {"https://example.com:0", nullptr},
        {"https://example.com:65536", nullptr},
        {"https://example.com:", nullptr},
        {"https://example.com:-1", nullptr},
        {"https://example.com:8o80", nullptr},
        {"https://example.com:99999999999999999999", nullptr},
        {"https://[::1]x", nullptr},
        // Controls, space and DEL anywhere.
        {"https://example.com ", nullptr},
        {" https://example.com", nullptr},
        {"https://exam ple.com", nullptr},
        {"https://example.com\t", nullptr},
        {"https://example.com\x7f", nullptr},
        {"https://example.com\n/", nullptr},
    };
    for (const auto& c : cases) {
        // Read as UTF-8 because one row has a host outside ASCII.
        const auto result = canonical(QString::fromUtf8(c.text));
        if (c.expected) {
            // Compares an optional with a string: an unexpected refusal shows up as unequal, and
            // the loop goes on with the next row.
            EXPECT_EQ(result, QString::fromUtf8(c.expected)) << c.text;
        } else {
            EXPECT_EQ(result, std::nullopt) << c.text;
        }
    }
}

TEST(SourceConnectionConfiguration, CanonicalFormIsStableAndAcceptsURLValues)
{
    const QUrl once = SourceConnectionConfiguration::canonicalBaseURL(QStringLiteral("HTTPS://Example.COM:8443/"));
    // The canonical form must come through its own check unchanged, or a stored URL would drift
    // each time it is read back.
    EXPECT_EQ(SourceConnectionConfiguration::canonicalBaseURL(once), once);
    // The path has to be empty, not "/"; ProviderService sets its own path on this URL to get the
    // endpoint.
    EXPECT_EQ(once.path(), QString());
    EXPECT_EQ(once.port(), 8443);
    EXPECT_EQ(SourceConnectionConfiguration::canonicalBaseURL(QUrl(QStringLiteral("https://Example.com/"))),
              QUrl(QStringLiteral("https://example.com")));
    // Checks on the text still apply to what a URL value writes out.
    EXPECT_THROW(SourceConnectionConfiguration::canonicalBaseURL(QUrl(QStringLiteral("https://@example.com"))),
                 SourceConnectionError);
    EXPECT_THROW(SourceConnectionConfiguration::canonicalBaseURL(QUrl(QStringLiteral("https://example.com:0"))),
                 SourceConnectionError);
    // A default QUrl writes out an empty text, which has no colon and so no scheme.
    EXPECT_THROW(SourceConnectionConfiguration::canonicalBaseURL(QUrl()), SourceConnectionError);
}

TEST(SourceConnectionConfiguration, TokenRule)
{
    // '!' and '~' are the two ends of the allowed range, 0x21 and 0x7E. The rows built by adding
    // to kToken, or by replacing its last character, keep a valid length, so it is the character
    // that refuses them. The row of 4097 '!' is the reverse: good characters, one too many.
    const struct {
        QString token;
        bool accepted;
    } cases[] = {
        {QString(31, QLatin1Char('a')), false},
        {QString(32, QLatin1Char('a')), true},
        {QString(4096, QLatin1Char('~')), true},
        {QString(4097, QLatin1Char('!')), false},
        {QString(), false},
        {QStringLiteral("!\"#$%&'()*+,-./0123456789:;<=>?@[\\]^_`{|}~"), true},
        {kToken.left(16) + QLatin1Char(' ') + kToken.mid(16), false},
        {kToken.left(16) + QLatin1Char('\t') + kToken.mid(16), false},
        {kToken + QChar(0x7F), false},
        {kToken + QChar(0), false},
        {kToken.left(31) + QStringLiteral("é"), false},
        {kToken + QStringLiteral("歌"), false},
        {QStringLiteral("歌").repeated(11), false}, // 33 UTF-8 bytes, not ASCII
        {QStringLiteral(" ") + kToken + QStringLiteral(" "), false},
    };
    for (const auto& c : cases) {
        // Cuts the printed token to 40 characters, so that a failing row of 4096 stays readable.
        EXPECT_EQ(tokenAccepted(c.token), c.accepted) << c.token.left(40).toStdString();
    }
}

TEST(SourceConnectionConfiguration, KeepsTheTokenAndCanonicalURLButNeverDescribesTheToken)
{
    // 33 characters long and so valid; the word "Secret" in it is what the search in the log looks
    // for below.
    const QString token = QStringLiteral("Secret-Token_0123456789abcdefXYZ~");
    const SourceConnectionConfiguration configuration(QStringLiteral("HTTPS://Media.Example.COM:8443/"), token);
    EXPECT_EQ(configuration.token(), token);
    EXPECT_EQ(configuration.baseURL(), QUrl(QStringLiteral("https://media.example.com:8443")));
    // Compares the whole text, so anything added to the description later, the token included,
    // would fail here.
    EXPECT_EQ(
        configuration.description(),
        QStringLiteral("SourceConnectionConfiguration(baseURL: https://media.example.com:8443, token: <redacted>)"));
    EXPECT_EQ(configuration.debugDescription(), configuration.description());
    // A failing assertion prints the value the same way, never the token.
    EXPECT_EQ(::testing::PrintToString(configuration), configuration.description().toStdString());

    QString logged;
    // The temporary QDebug writes into the string and is gone at the end of this statement, so the
    // text is complete on the next line.
    QDebug(&logged) << configuration;
    // Trimmed because the stream adds a space when its automatic spacing is restored after the
    // output.
    EXPECT_EQ(logged.trimmed(), configuration.description());
    EXPECT_FALSE(logged.contains(QStringLiteral("Secret")));

    // Two ways of writing one address give one configuration.
    EXPECT_EQ(configuration, SourceConnectionConfiguration(QStringLiteral("https://media.example.com:8443"), token));

    // A refused URL refuses the whole configuration, even with a good token.
    EXPECT_THROW(SourceConnectionConfiguration(QStringLiteral("http://localhost:8080"), token), SourceConnectionError);
    // Errors that compare equal must hash equal; the factory and the default constructor give the
    // same kind.
    EXPECT_EQ(std::hash<SourceConnectionError>{}(SourceConnectionError::invalidConfiguration()),
              std::hash<SourceConnectionError>{}(SourceConnectionError()));
}

TEST(ClientDigest, IsTheLowerCaseHexSHA256OfTheUTF8Bytes)
{
    // The well-known SHA-256 example for "abc", which ties the function to the standard and not
    // just to itself.
    EXPECT_EQ(clientDigest(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(clientDigest(QString()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // Digests computed independently of Qt.
    const QString connection = QStringLiteral("https://example.com") + QChar(0) + kToken;
    // The input is 19 bytes of URL, one zero byte and 32 bytes of token. The zero byte is hashed
    // like any other and does not end the text.
    EXPECT_EQ(clientDigest(connection),
              QStringLiteral("c26be5adc8e1d3be47248c58b464f12e75734339cb789209d10a1faa531889f4"));
    // Two characters of three UTF-8 bytes each, so six bytes are hashed; hashing the UTF-16 units
    // would give another digest.
    EXPECT_EQ(clientDigest(QStringLiteral("歌单")),
              QStringLiteral("473e57b72072acbb0813e3919a5772ca05d083a9c1706bdfb1850e362a74bd86"));
    const QRegularExpression lowerHex(QStringLiteral("^[0-9a-f]{64}$"));
    // The last text is 5000 characters, or 15000 bytes, and still has to give 64 digits. "ABC"
    // shows that capitals in the input do not reach the output.
    for (const QString& text : {connection, QStringLiteral("ABC"), QString(5000, QChar(0x6B4C))}) {
        EXPECT_TRUE(lowerHex.match(clientDigest(text)).hasMatch());
    }
    // The separator counts: without it the digest differs.
    EXPECT_NE(clientDigest(connection), clientDigest(QStringLiteral("https://example.com") + kToken));
}
