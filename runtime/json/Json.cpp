#include <runtime/json/Json.h>
#include <runtime/json/JsonNesting.h>

#include <runtime/support/Precondition.h>

#include <cmath>
#include <limits>

namespace ferrotune {

// ---------------------------------------------------------------------------
// JsonDecodeError

JsonDecodeError::JsonDecodeError(Kind kind, std::string reason)
    : std::runtime_error(reason), kind_(kind), reason_(std::move(reason))
{
    rebuildText();
}

void JsonDecodeError::prependKey(std::string_view key)
{
    std::string path(key);
    if (!path_.empty() && path_.front() != '[') {
        path += '.';
    }
    path_ = path + path_;
    rebuildText();
}

void JsonDecodeError::prependIndex(std::size_t index)
{
    std::string path = "[" + std::to_string(index) + "]";
    if (!path_.empty() && path_.front() != '[') {
        path += '.';
    }
    path_ = path + path_;
    rebuildText();
}

void JsonDecodeError::rebuildText()
{
    text_ = path_.empty() ? reason_ : reason_ + " (at " + path_ + ")";
}

// ---------------------------------------------------------------------------
// Documents

bool jsonNestsWithin(const QByteArray& bytes, int maximumDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumDepth) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

void requireJsonNestingWithinLimit(const QByteArray& bytes)
{
    if (!jsonNestsWithin(bytes, maximumJsonNestingDepth)) {
        throw JsonDecodeError("The data couldn't be read because it is nested more than " +
                              std::to_string(maximumJsonNestingDepth) + " levels deep.");
    }
}

JsonDecodeError malformedJsonError(std::string_view detail)
{
    return JsonDecodeError(std::string("The data couldn't be read because it isn't in the correct format. ") +
                           std::string(detail));
}

Json parseJson(const QByteArray& bytes)
{
    requireJsonNestingWithinLimit(bytes);
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::exception& error) {
        throw malformedJsonError(error.what());
    }
}

QByteArray serializeJson(const Json& value)
{
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string_view jsonTypeName(const Json& value) noexcept
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "an object";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    case Json::value_t::binary:
        return "binary data";
    case Json::value_t::discarded:
        break;
    }
    return "nothing";
}

void throwJsonTypeMismatch(const Json& found, std::string_view expected)
{
    throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, "Expected " + std::string(expected) + ", found " +
                                                                   std::string(jsonTypeName(found)) + " instead.");
}

// ---------------------------------------------------------------------------
// Dates

namespace {

constexpr std::int64_t referenceDateMSecs = referenceDateSecondsSince1970 * 1000;

bool inWrittenYearRange(const QDateTime& utc)
{
    const int year = utc.date().year();
    return year >= 1 && year <= 9999;
}

// Reads exactly `count` decimal digits at text[at...].
std::optional<int> readDigits(std::string_view text, std::size_t at, std::size_t count)
{
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

QString formatInternetDateTime(const QDateTime& date)
{
    precondition(date.isValid(), "a date written to JSON must be valid");
    const QDateTime utc = date.toUTC();
    precondition(inWrittenYearRange(utc), "a date written to JSON must lie in the years 1 to 9999");
    const QDate day = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(), time.hour(),
                             time.minute(), time.second());
}

std::optional<QDateTime> parseInternetDateTime(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS then Z (20 characters) or ±HH:MM (25 characters).
    if (text.size() != 20 && text.size() != 25) {
        return std::nullopt;
    }
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = readDigits(text, 0, 4);
    const auto month = readDigits(text, 5, 2);
    const auto day = readDigits(text, 8, 2);
    const auto hour = readDigits(text, 11, 2);
    const auto minute = readDigits(text, 14, 2);
    const auto second = readDigits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *year < 1) {
        return std::nullopt;
    }
    const QDate date(*year, *month, *day);
    if (!date.isValid() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') {
            return std::nullopt;
        }
    } else {
        const char sign = text[19];
        const auto offsetHours = readDigits(text, 20, 2);
        const auto offsetMinutes = readDigits(text, 23, 2);
        if ((sign != '+' && sign != '-') || text[22] != ':' || !offsetHours || !offsetMinutes || *offsetHours > 23 ||
            *offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (sign == '-' ? -1 : 1);
    }
    QDateTime utc = QDateTime(date, QTime(*hour, *minute, *second), Qt::UTC).addSecs(-offsetSeconds);
    if (!utc.isValid() || !inWrittenYearRange(utc)) {
        return std::nullopt;
    }
    return utc;
}

Json encodeJsonDate(const QDateTime& date, JsonDateForm form)
{
    switch (form) {
    case JsonDateForm::iso8601:
        return formatInternetDateTime(date).toStdString();
    case JsonDateForm::secondsSinceReferenceDate:
        precondition(date.isValid(), "a date written to JSON must be valid");
        return double(date.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
    }
    preconditionFailure("unknown date form");
}

QDateTime decodeJsonDate(const Json& value, JsonDateForm form)
{
    switch (form) {
    case JsonDateForm::iso8601: {
        if (!value.is_string()) {
            throwJsonTypeMismatch(value, "a date-time string");
        }
        const auto date = parseInternetDateTime(value.get_ref<const std::string&>());
        if (!date) {
            throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted,
                                  "Expected date string to be ISO8601-formatted.");
        }
        return *date;
    }
    case JsonDateForm::secondsSinceReferenceDate: {
        if (!value.is_number()) {
            throwJsonTypeMismatch(value, "a number of seconds");
        }
        const double seconds = value.get<double>();
        // About ±31,700 years; the exact year range is checked below.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12) {
            throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "The date lies outside the supported range.");
        }
        const QDateTime date =
            QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0) + referenceDateMSecs, Qt::UTC);
        if (!date.isValid() || !inWrittenYearRange(date)) {
            throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "The date lies outside the supported range.");
        }
        return date;
    }
    }
    preconditionFailure("unknown date form");
}

// ---------------------------------------------------------------------------
// Records

JsonObjectReader::JsonObjectReader(const Json& value, const JsonCodingOptions& options)
    : object_(value), options_(options)
{
    if (!value.is_object()) {
        throwJsonTypeMismatch(value, "an object");
    }
}

const Json& JsonObjectReader::requiredValue(std::string_view key) const
{
    const auto found = object_.find(key);
    if (found == object_.end()) {
        throw JsonDecodeError(JsonDecodeError::Kind::keyNotFound,
                              "No value associated with key \"" + std::string(key) + "\".");
    }
    if (found->is_null()) {
        JsonDecodeError error(JsonDecodeError::Kind::valueNotFound, "Expected a value but found null instead.");
        error.prependKey(key);
        throw error;
    }
    return *found;
}

const Json* JsonObjectReader::optionalValue(std::string_view key) const
{
    const auto found = object_.find(key);
    if (found == object_.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

// ---------------------------------------------------------------------------
// Tagged variants

Json encodeJsonTaggedCase(std::string_view caseName)
{
    Json object = Json::object();
    object[std::string(caseName)] = Json::object();
    return object;
}

Json encodeJsonTaggedCase(std::string_view caseName, Json payload)
{
    Json inner = Json::object();
    inner["_0"] = std::move(payload);
    Json object = Json::object();
    object[std::string(caseName)] = std::move(inner);
    return object;
}

JsonTaggedReader::JsonTaggedReader(const Json& value, std::span<const std::string_view> caseNames,
                                   const JsonCodingOptions& options)
    : options_(options)
{
    if (!value.is_object()) {
        throwJsonTypeMismatch(value, "an object");
    }
    std::size_t found = 0;
    std::size_t index = 0;
    for (const std::string_view name : caseNames) {
        const auto entry = value.find(name);
        if (entry != value.end()) {
            ++found;
            caseIndex_ = index;
            caseName_ = name;
            inner_ = &*entry;
        }
        ++index;
    }
    if (found != 1) {
        throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(jsonTaggedKeyCountMessage));
    }
    if (!inner_->is_object()) {
        atJsonKey(caseName_, [&] { throwJsonTypeMismatch(*inner_, "an object"); });
    }
}

// ---------------------------------------------------------------------------
// Plain types

QString JsonCoding<QString>::decode(const Json& json, const JsonCodingOptions&)
{
    if (!json.is_string()) {
        throwJsonTypeMismatch(json, "a string");
    }
    return QString::fromStdString(json.get_ref<const std::string&>());
}

std::string JsonCoding<std::string>::decode(const Json& json, const JsonCodingOptions&)
{
    if (!json.is_string()) {
        throwJsonTypeMismatch(json, "a string");
    }
    return json.get<std::string>();
}

bool JsonCoding<bool>::decode(const Json& json, const JsonCodingOptions&)
{
    if (!json.is_boolean()) {
        throwJsonTypeMismatch(json, "a boolean");
    }
    return json.get<bool>();
}

std::int64_t JsonCoding<std::int64_t>::decode(const Json& json, const JsonCodingOptions& options)
{
    if (json.is_number_integer() && !json.is_number_unsigned()) {
        return json.get<std::int64_t>();
    }
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted,
                                  "Number " + json.dump() + " does not fit in a 64-bit integer.");
        }
        return std::int64_t(value);
    }
    if (json.is_number_float()) {
        if (options.integers == JsonIntegerForm::withoutFraction) {
            throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted,
                                  "Expected an integer without fraction, found " + json.dump() + ".");
        }
        const double value = json.get<double>();
        // 2^63 is exactly representable; every double below it fits.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(value) || std::trunc(value) != value || value < -limit || value >= limit) {
            throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted,
                                  "Number " + json.dump() + " is not a whole number that fits in a 64-bit integer.");
        }
        return std::int64_t(value);
    }
    throwJsonTypeMismatch(json, "an integer");
}

Json JsonCoding<double>::encode(double value, const JsonCodingOptions&)
{
    precondition(std::isfinite(value), "a number written to JSON must be finite");
    return value;
}

double JsonCoding<double>::decode(const Json& json, const JsonCodingOptions&)
{
    if (!json.is_number()) {
        throwJsonTypeMismatch(json, "a number");
    }
    return json.get<double>();
}

Json JsonCoding<QUrl>::encode(const QUrl& value, const JsonCodingOptions&)
{
    return value.toString(QUrl::FullyEncoded).toStdString();
}

QUrl JsonCoding<QUrl>::decode(const Json& json, const JsonCodingOptions& options)
{
    const QString text = JsonCoding<QString>::decode(json, options);
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted,
                              "Invalid URL string \"" + json.get_ref<const std::string&>() + "\".");
    }
    return url;
}

} // namespace ferrotune
