#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ferrotune {

// A typed key/value store of user preferences, split into suites. Values keep
// their type across processes: bytes (QByteArray), text (QString), bool,
// integer (qint64), double, and lists and dictionaries (QVariantList,
// QVariantMap) of those. Reads answer absent when the key is missing or holds
// another type; nothing here throws.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<QVariant> object(const QString& key) const = 0;
    // Stores a value of one of the supported types; an unsupported value is
    // refused (false) and nothing changes.
    virtual bool set(const QString& key, const QVariant& value) = 0;
    // Stores several values as one change: all of them, or none when one is
    // unsupported or the write fails (false). Entries that belong together
    // never end up half written.
    virtual bool setValues(const QVariantMap& values) = 0;
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;
    // Removes every key of the named suite, persistent copy included. Other
    // suites are untouched.
    virtual void removePersistentDomain(const QString& suite) = 0;

    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    // A number: an integer or a double (not a bool).
    std::optional<double> number(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;

    bool setData(const QString& key, const QByteArray& value) { return set(key, QVariant(value)); }
    bool setString(const QString& key, const QString& value) { return set(key, QVariant(value)); }
    bool setBool(const QString& key, bool value) { return set(key, QVariant(value)); }
    bool setInteger(const QString& key, qint64 value) { return set(key, QVariant(value)); }
    bool setDouble(const QString& key, double value) { return set(key, QVariant(value)); }

    // True for the value types the store keeps.
    static bool isSupported(const QVariant& value);

    // The standard suite of the program.
    static constexpr const char* standardSuite = "app.ferrotune.player";
};

// One JSON file per suite, "$XDG_CONFIG_HOME/ferrotune/<suite>.json", written
// atomically after every change. Every store of one suite in the process shares
// one in-memory copy, so two handles see each other's writes at once.
class JsonFilePreferencesStore final : public PreferencesStore {
public:
    // Opens the suite in the standard configuration directory.
    explicit JsonFilePreferencesStore(const QString& suite = QString::fromLatin1(standardSuite));
    // Opens the suite in the given directory.
    JsonFilePreferencesStore(const QString& suite, const QString& directory);

    std::optional<QVariant> object(const QString& key) const override;
    bool set(const QString& key, const QVariant& value) override;
    // One file write for all the values.
    bool setValues(const QVariantMap& values) override;
    void remove(const QString& key) override;
    QStringList keys() const override;
    void removePersistentDomain(const QString& suite) override;

    QString suite() const { return suite_; }
    QString filePath() const;

    // The standard configuration directory of the program's suites.
    static QString defaultDirectory();

    // For a process about to end at once (_exit): waits until no suite of
    // the process is being written and keeps every later read or write
    // waiting for good. Each suite file is then whole on disk.
    static void holdWritesUntilExit();

    // Called with the suite's path inside every file write, after the bytes
    // are written and before the file replaces the old one (tests hold a
    // write there); a hook answering false fails the write as a full or
    // read-only disk would. Set it while no suite is being written.
    static void setWriteHookForTesting(std::function<bool(const QString&)> hook);

    struct SuiteState;

private:
    QString suite_;
    QString directory_;
    std::shared_ptr<SuiteState> state_;
};

// A store that lives only in memory, for tests.
class InMemoryPreferencesStore final : public PreferencesStore {
public:
    explicit InMemoryPreferencesStore(const QString& suite = QString::fromLatin1(standardSuite)) : suite_(suite) {}

    std::optional<QVariant> object(const QString& key) const override;
    bool set(const QString& key, const QVariant& value) override;
    bool setValues(const QVariantMap& values) override;
    void remove(const QString& key) override;
    QStringList keys() const override;
    void removePersistentDomain(const QString& suite) override;

private:
    QString suite_;
    mutable std::mutex mutex_;
    QVariantMap values_;
};

} // namespace ferrotune
