/*
 * Pins down which addresses the policy accepts, how it stores its hosts, and the exact wording
 * users get for each kind of refused or failed fetch. The address table is run through both
 * overloads of allows where they can agree.
 */
#include <core/urls/RemoteURLPolicy.h>

#include <gtest/gtest.h>

using namespace ferrotune;

TEST(RemoteURLPolicy, DecisionTable)
{
    // The mixed-case host makes the first rows depend on lower-casing both the list and the
    // address.
    const RemoteURLPolicy policy({QStringLiteral("Media.Example.com"), QStringLiteral("cdn.example.net")});
    // Each refused row that names an allowed host breaks one rule at least, such as scheme, port,
    // user info or escaping. Port 0 is listed because it differs from the -1 of an absent port.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://media.example.com/a.mp3", true},
        {"HTTPS://MEDIA.EXAMPLE.COM/a.mp3", true},
        {"https://media.example.com:443/a.mp3", true},
        {"https://cdn.example.net/x?y=1#z", true},
        {"http://media.example.com/a.mp3", false},
        {"ftp://media.example.com/a.mp3", false},
        {"https://media.example.com:8443/a.mp3", false},
        {"https://media.example.com:0/a.mp3", false},
        {"https://user@media.example.com/a.mp3", false},
        {"https://user:pw@media.example.com/a.mp3", false},
        {"https://:pw@media.example.com/a.mp3", false},
        {"https://@media.example.com/a.mp3", false},
        {"https://:@media.example.com/a.mp3", false},
        {"https://:@Media.Example.com:443/a.mp3", false},
        {"https://media%2Eexample.com/a.mp3", false},
        {"https://other.example.com/a.mp3", false},
        {"https://media.example.com.evil.org/a.mp3", false},
        {"https:///a.mp3", false},
        {"/relative/path.mp3", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy.allows(QString::fromUtf8(c.url)), c.allowed) << c.url;
        // QUrl decodes a percent-escaped host, so only the text overload can
        // see one; user info of any kind is refused by both.
        if (!QString::fromUtf8(c.url).contains('%')) {
            // This call skips the check of the written text, so the user-info rows prove that the
            // QUrl overload refuses them by itself.
            EXPECT_EQ(policy.allows(QUrl(QString::fromUtf8(c.url))), c.allowed) << "QUrl " << c.url;
        }
    }
}

TEST(RemoteURLPolicy, HostsAreKeptLowerCasedAndEmptyListRefusesAll)
{
    const RemoteURLPolicy policy({QStringLiteral("A.B")});
    EXPECT_EQ(policy.allowedHosts(), QSet<QString>{QStringLiteral("a.b")});
    // Equality compares the stored sets, so policies that differ only in the case of their hosts
    // are equal.
    EXPECT_EQ(policy, RemoteURLPolicy({QStringLiteral("a.b")}));
    // The address is otherwise acceptable; only the empty host list refuses it.
    EXPECT_FALSE(RemoteURLPolicy().allows(QUrl(QStringLiteral("https://a.b/"))));
}

TEST(RemoteRequestError, MessagesAreTheUserVisibleTexts)
{
    using Kind = RemoteRequestError::Kind;
    // The texts are spelled out instead of taken from CoreTexts.h, so a changed wording there
    // fails this test.
    EXPECT_EQ(RemoteRequestError(Kind::disallowedURL).description(), QStringLiteral("来源地址暂时不可用，请重试"));
    EXPECT_EQ(RemoteRequestError(Kind::tooLarge).description(), QStringLiteral("来源内容暂时无法加载，请刷新后重试"));
    EXPECT_EQ(RemoteRequestError(Kind::unexpectedContentType).description(),
              QStringLiteral("来源内容暂时无法加载，请刷新后重试"));
    EXPECT_EQ(RemoteRequestError(Kind::invalidResponse).description(),
              QStringLiteral("暂时无法连接音乐来源，请稍后重试"));
    EXPECT_EQ(RemoteRequestError(Kind::tooManyRedirects).description(),
              QStringLiteral("暂时无法连接音乐来源，请稍后重试"));
    EXPECT_EQ(RemoteRequestError(Kind::tooLarge), RemoteRequestError(Kind::tooLarge));
}
