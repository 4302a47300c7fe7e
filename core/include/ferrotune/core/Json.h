#pragma once

// The project's one JSON library: nlohmann's ordered JSON, which keeps key
// insertion order when writing and tells integers from fractions when reading.
// Every encode/decode of ours goes through these helpers.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>

namespace ferrotune {

using Json = nlohmann::ordered_json;

// A document that is not valid JSON, or whose values do not fit the type
// being decoded. The message says which key or value was wrong.
class JsonDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit JsonDecodeError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Parses UTF-8 bytes; throws JsonDecodeError on malformed input.
Json parseJson(const QByteArray& bytes);
// Compact UTF-8 text.
QByteArray serializeJson(const Json& value);

inline std::string toStd(const QString& text) { return text.toStdString(); }
inline QString toQString(const std::string& text) { return QString::fromStdString(text); }

} // namespace ferrotune
