/*
 * Pins the wire form of UUIDs, written in upper case and read strictly, and the counting of text
 * length in UTF-8 bytes. UUIDs go both ways through fixed and random values, and lengths are
 * compared with hand-worked counts and with Qt's own conversion.
 */
#include <service-protocol/messages/SourceServiceProtocol.h>

#include <gtest/gtest.h>

using namespace ferrotune;

TEST(SourceServiceProtocol, UUIDTextIsUpperCaseAndReadsInEitherCase)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    EXPECT_EQ(SourceServiceProtocol::uuidText(uuid), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_EQ(SourceServiceProtocol::uuid(u"0F8FAD5B-D9CB-469F-A165-70867728950E"), uuid);
    EXPECT_EQ(SourceServiceProtocol::uuid(u"0f8fad5b-d9cb-469f-a165-70867728950e"), uuid);
    EXPECT_EQ(SourceServiceProtocol::uuid(u"0f8fAD5B-d9cb-469F-a165-70867728950e"), uuid);
    EXPECT_EQ(SourceServiceProtocol::uuid(u"00000000-0000-0000-0000-000000000000"), QUuid());
    EXPECT_EQ(SourceServiceProtocol::uuidText(QUuid()), QStringLiteral("00000000-0000-0000-0000-000000000000"));

    const QUuid drawn = QUuid::createUuid();
    EXPECT_EQ(SourceServiceProtocol::uuid(SourceServiceProtocol::uuidText(drawn)), drawn);

    // These near misses must give no value. Several keep the right length of 36 UTF-16 units, such
    // as the leading space with one digit dropped, the plus sign and the full-width E, so a length
    // check alone would let them through.
    for (const char16_t* other :
         {u"{0F8FAD5B-D9CB-469F-A165-70867728950E}", u"0F8FAD5BD9CB469FA16570867728950E",
          u"0F8FAD5B-D9CB-469F-A165-70867728950", u"0F8FAD5B-D9CB-469F-A165-70867728950E0",
          u"0F8FAD5B-D9CB-469F-A165_70867728950E", u"0F8FAD5B-D9CB-469F-A165-70867728950G",
          u" 0F8FAD5B-D9CB-469F-A165-7086772895E", u"0F8FAD5B-D9CB-469F-A165-70867728950E ",
          u"0F8FAD5B-D9CB-469F-A165-70867728950Ｅ", u"+F8FAD5B-D9CB-469F-A165-70867728950E", u""}) {
        EXPECT_EQ(SourceServiceProtocol::uuid(other), std::nullopt) << QString::fromUtf16(other).toStdString();
    }
}

TEST(SourceServiceProtocol, LengthsAreUTF8Bytes)
{
    const struct {
        QString text;
        std::int64_t bytes;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {QStringLiteral("é"), 2},
        {QStringLiteral("歌"), 3},
        {QStringLiteral("歌").repeated(170), 510},
        {QStringLiteral("歌").repeated(171), 513},
        {QStringLiteral("🎵"), 4},
        {QStringLiteral("a🎵é歌"), 10},
        {QString(QChar(0xD800)), 3},
        {QString(QChar(0xDC00)) + QChar(0xD800), 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Length(c.text), c.bytes) << c.text.toStdString();
        // Lone surrogates have no valid UTF-8 form, so the size of Qt's conversion is no reference
        // for them. The music note is the pair D83C DFB5, which matches neither test, and is still
        // compared.
        if (!c.text.contains(QChar(0xD800)) && !c.text.contains(QChar(0xDC00))) {
            EXPECT_EQ(utf8Length(c.text), c.text.toUtf8().size());
        }
    }
}
