#pragma once

// Light or dark, Reduce Motion and Increase Contrast: the desktop settings
// the views follow. The desktop answer comes from the application palette's
// window lightness, refined by the desktop portal's settings when a session
// bus offers them. Each setting can be fixed by an override, which is what
// tests use: a provider made with Source::fixed never looks at the desktop.
//
// Main thread only. Views re-apply their colours on appearanceChanged and
// re-read the accessibility settings on accessibilityChanged; neither signal
// fires when a new answer equals the old one.

#include <QDBusVariant>
#include <QObject>

#include <memory>
#include <optional>

namespace ferrotune {

// The two looks a view can be drawn in.
enum class Appearance { light, dark };

class AppearanceProvider : public QObject {
    Q_OBJECT
public:
    enum class Source {
        // Follows the palette and the desktop portal.
        desktop,
        // Light, no Reduce Motion, no Increase Contrast until told otherwise.
        fixed,
    };

    explicit AppearanceProvider(Source source, QObject* parent = nullptr);
    ~AppearanceProvider() override;

    // The process-wide provider that follows the desktop, created on first
    // use on the main thread.
    static AppearanceProvider& shared();

    Appearance appearance() const;
    bool reduceMotion() const;
    bool increasedContrast() const;

    // A fixed answer in place of the desktop's; nullopt follows the desktop
    // again (or the fixed default).
    void setAppearanceOverride(std::optional<Appearance> appearance);
    void setReduceMotionOverride(std::optional<bool> reduceMotion);
    void setIncreasedContrastOverride(std::optional<bool> increasedContrast);

signals:
    void appearanceChanged(ferrotune::Appearance appearance);
    // Reduce Motion or Increase Contrast changed.
    void accessibilityChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    struct Desktop;

    void checkThread() const;
    void publish(Appearance oldAppearance, bool oldReduceMotion, bool oldContrast);
    void watchPortal();
    void readPortalSetting(const QString& group, const QString& key);
    void applyPortalSetting(const QString& group, const QString& key, const QVariant& value);

    Source source_;
    std::unique_ptr<Desktop> desktop_;
    std::optional<Appearance> appearanceOverride_;
    std::optional<bool> reduceMotionOverride_;
    std::optional<bool> contrastOverride_;
};

} // namespace ferrotune
