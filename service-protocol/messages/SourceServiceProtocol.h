#pragma once

#include <runtime/json/JsonCoding.h>

#include <QString>
#include <QStringView>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace ferrotune {

// The numbers that bound the source service protocol, and the text forms
// shared by every message.
struct SourceServiceProtocol {
    SourceServiceProtocol() = delete;

    // Every request carries this version and every response must.
    static constexpr std::int64_t version = 2;
    // The largest limit of a song-page query.
    static constexpr std::int64_t maximumSongPageSize = 256;
    // The largest encoded request body the client sends.
    static constexpr std::int64_t maximumRequestBytes = 131072;
    // The largest response body the client accepts (16 MiB).
    static constexpr std::int64_t maximumResponseBytes = 16777216;
    // Spare room after a response's bytes that lets the decoder read them
    // where they lie: its vectorised scan reads up to this far past the end,
    // and it copies a response whose buffer has less room after it.
    static constexpr std::int64_t decoderSlackBytes = 64;
    // A bound on one HTTP header; nothing is enforced with it.
    static constexpr std::int64_t maximumHeaderBytes = 8192;
    // Requests one remote catalogue provider keeps in flight at most.
    static constexpr std::int64_t maximumConnections = 24;

    // How every message is written and read: dates as RFC 3339 internet
    // date-times (UTC, "Z", whole seconds; read with "Z" or an offset) and
    // integers as numbers without fraction. Nothing else is set: keys keep
    // their field order, output is compact.
    static JsonCodingOptions codingOptions()
    {
        return JsonCodingOptions{JsonDateForm::iso8601, JsonIntegerForm::withoutFraction};
    }

    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case hexadecimal.
    static QString uuidText(const QUuid& uuid);
    // Reads exactly that form, in upper or lower case; absent otherwise.
    static std::optional<QUuid> uuid(QStringView text);
};

// The length of a text in UTF-8 bytes, the unit of every protocol limit.
// A lone surrogate counts as the three bytes of its replacement character.
std::int64_t utf8Length(QStringView text) noexcept;

} // namespace ferrotune
