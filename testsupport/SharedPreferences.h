#pragma once

#include <platform/preferences/PreferencesStore.h>

namespace ferrotune {

// A store object of its own over one shared store, as the application hands
// out a new store object over the same suite on every access.
class SharedDefaults final : public PreferencesStore {
public:
    explicit SharedDefaults(PreferencesStore& target) : target_(target) {}
    std::optional<QVariant> object(const QString& key) const override { return target_.object(key); }
    bool set(const QString& key, const QVariant& value) override { return target_.set(key, value); }
    bool setValues(const QVariantMap& values) override { return target_.setValues(values); }
    QFuture<bool> commitValues(const QVariantMap& values) override { return target_.commitValues(values); }
    void remove(const QString& key) override { target_.remove(key); }
    QStringList keys() const override { return target_.keys(); }
    void removePersistentDomain(const QString& suite) override { target_.removePersistentDomain(suite); }

private:
    PreferencesStore& target_;
};

} // namespace ferrotune
