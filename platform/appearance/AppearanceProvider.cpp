/*
 * Works out light or dark, motion and contrast in layers: an override wins, then the portal's
 * value, then the palette or a plain default. Palette events, portal replies, portal signals and
 * override setters all take the same path: note the current answers, change the state, then call
 * publish, which compares and emits. The old answers must be taken before the state changes, or
 * publish sees no difference and the views are not told. Portal reads are asynchronous, so a new
 * desktop provider answers from the palette until the replies arrive.
 */
#include <platform/appearance/AppearanceProvider.h>

#include <platform/appearance/Logging.h>
#include <runtime/support/Precondition.h>

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QThread>

namespace ferrotune {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString contrastKey = QStringLiteral("contrast");
const QString animationsKey = QStringLiteral("enable-animations");

// The portal wraps each value in one or more variants.
QVariant unwrapped(QVariant value)
{
    // Peels one layer per turn: a uint 1 inside two variants comes out as the uint 1, and a value
    // that is not wrapped passes through unchanged.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

bool paletteIsDark()
{
    // The palette belongs to a GUI application. With a plain QCoreApplication, or none, the cast
    // gives null and the answer is "not dark".
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return false;
    }
    // A window grey of 30 has a lightness of about 0.12 and is dark, one of 240 has about 0.94 and
    // is light; exactly 0.5 counts as light.
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace

// What the desktop last said, kept up to date even while an override hides it, so that clearing
// the override shows the current state. An empty optional means no usable value is known.
struct AppearanceProvider::Desktop {
    bool paletteDark = false;
    // freedesktop colour scheme: 0 no preference, 1 prefer dark, 2 prefer light.
    std::optional<uint> colorScheme;
    // freedesktop contrast: 0 no preference, 1 high.
    std::optional<uint> contrast;
    // The opposite sense of Reduce Motion: false here means less motion is wanted.
    std::optional<bool> animations;
};

AppearanceProvider::AppearanceProvider(Source source, QObject* parent)
    : QObject(parent), source_(source), desktop_(std::make_unique<Desktop>())
{
    // A fixed provider installs no filter and sends no D-Bus call, so its Desktop keeps the
    // initial values.
    if (source_ != Source::desktop) {
        return;
    }
    desktop_->paletteDark = paletteIsDark();
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    watchPortal();
}

// Defined here because deleting the unique_ptr needs the complete Desktop, which the header only
// declares.
AppearanceProvider::~AppearanceProvider() = default;

AppearanceProvider& AppearanceProvider::shared()
{
    // The first call decides the parent and the thread for good, so the application object must
    // exist by then: it becomes the owner, and the constructor filters its events.
    static AppearanceProvider* provider = new AppearanceProvider(Source::desktop, QCoreApplication::instance());
    return *provider;
}

void AppearanceProvider::checkThread() const
{
    precondition(QThread::currentThread() == thread(), "AppearanceProvider used off its own thread");
}

Appearance AppearanceProvider::appearance() const
{
    checkThread();
    if (appearanceOverride_) {
        return *appearanceOverride_;
    }
    if (source_ == Source::fixed) {
        return Appearance::light;
    }
    // An empty optional equals no number, so an unknown scheme, 0 and an unexpected value such as
    // 3 all fall through to the palette.
    if (desktop_->colorScheme == 1u) {
        return Appearance::dark;
    }
    if (desktop_->colorScheme == 2u) {
        return Appearance::light;
    }
    return desktop_->paletteDark ? Appearance::dark : Appearance::light;
}

bool AppearanceProvider::reduceMotion() const
{
    checkThread();
    if (reduceMotionOverride_) {
        return *reduceMotionOverride_;
    }
    // Only a known false reduces motion; an empty optional does not equal false, so an unanswered
    // read leaves motion on.
    return source_ == Source::desktop && desktop_->animations == false;
}

bool AppearanceProvider::increasedContrast() const
{
    checkThread();
    if (contrastOverride_) {
        return *contrastOverride_;
    }
    return source_ == Source::desktop && desktop_->contrast == 1u;
}

void AppearanceProvider::setAppearanceOverride(std::optional<Appearance> appearance)
{
    // The parameter hides the method of the same name, hence this->. The old answer includes any
    // earlier override: on a dark desktop, overriding with dark emits nothing.
    const Appearance oldAppearance = this->appearance();
    const bool oldMotion = reduceMotion();
    const bool oldContrast = increasedContrast();
    appearanceOverride_ = appearance;
    publish(oldAppearance, oldMotion, oldContrast);
}

void AppearanceProvider::setReduceMotionOverride(std::optional<bool> reduceMotion)
{
    const Appearance oldAppearance = appearance();
    const bool oldMotion = this->reduceMotion();
    const bool oldContrast = increasedContrast();
    reduceMotionOverride_ = reduceMotion;
    publish(oldAppearance, oldMotion, oldContrast);
}

void AppearanceProvider::setIncreasedContrastOverride(std::optional<bool> increasedContrast)
{
    const Appearance oldAppearance = appearance();
    const bool oldMotion = reduceMotion();
    const bool oldContrast = this->increasedContrast();
    contrastOverride_ = increasedContrast;
    publish(oldAppearance, oldMotion, oldContrast);
}

void AppearanceProvider::publish(Appearance oldAppearance, bool oldReduceMotion, bool oldContrast)
{
    if (appearance() != oldAppearance) {
        emit appearanceChanged(appearance());
    }
    // One signal covers both settings, even if both changed in the same step.
    if (reduceMotion() != oldReduceMotion || increasedContrast() != oldContrast) {
        emit accessibilityChanged();
    }
}

bool AppearanceProvider::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        const Appearance oldAppearance = appearance();
        desktop_->paletteDark = paletteIsDark();
        // A palette change cannot move these two, so passing their current values makes publish
        // compare them as equal.
        publish(oldAppearance, reduceMotion(), increasedContrast());
    }
    // The base class returns false, so the event still reaches the application.
    return QObject::eventFilter(watched, event);
}

void AppearanceProvider::watchPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcPlatformAppearance) << "no session bus; following the palette only";
        return;
    }
    // Qt D-Bus looks the slot's parameter types up by name: unless
    // QDBusVariant is registered under its name first, the connection fails
    // quietly and no change of the desktop's settings ever arrives.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the reads below, so a change made after the portal has answered a read
    // still arrives as a signal. The slot is matched by text at run time: a renamed slot would
    // still compile.
    bus.connect(portalService, portalPath, portalInterface, QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    readPortalSetting(appearanceGroup, colorSchemeKey);
    readPortalSetting(appearanceGroup, contrastKey);
    readPortalSetting(interfaceGroup, animationsKey);
}

void AppearanceProvider::readPortalSetting(const QString& group, const QString& key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, QStringLiteral("Read"));
    call << group << key;
    // Being a child of the provider, the watcher goes with it, and no reply is handled after its
    // end.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher* done) {
        // Deleted later, not at once, because this runs inside the watcher's own signal.
        done->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *done;
        // An error changes nothing: the setting stays empty, or keeps what a signal has brought
        // meanwhile.
        if (reply.isError()) {
            qCDebug(lcPlatformAppearance) << "desktop setting unavailable:" << group << key << reply.error().name();
            return;
        }
        applyPortalSetting(group, key, reply.value().variant());
    });
}

void AppearanceProvider::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    applyPortalSetting(group, key, value.variant());
}

void AppearanceProvider::applyPortalSetting(const QString& group, const QString& key, const QVariant& raw)
{
    const QVariant value = unwrapped(raw);
    const Appearance oldAppearance = appearance();
    const bool oldMotion = reduceMotion();
    const bool oldContrast = increasedContrast();
    bool ok = false;
    if (group == appearanceGroup && key == colorSchemeKey) {
        const uint scheme = value.toUInt(&ok);
        // A value that is no number clears the setting, which hands the decision back to the
        // palette.
        desktop_->colorScheme = ok ? std::optional<uint>(scheme) : std::nullopt;
    } else if (group == appearanceGroup && key == contrastKey) {
        const uint contrast = value.toUInt(&ok);
        desktop_->contrast = ok ? std::optional<uint>(contrast) : std::nullopt;
    } else if (group == interfaceGroup && key == animationsKey && value.typeId() == QMetaType::Bool) {
        // Only a real bool gets here. The text "false" would also convert to false and switch
        // Reduce Motion on, so other types leave the last value alone.
        desktop_->animations = value.toBool();
    } else {
        // The signal also reports settings that are not followed here; they end without a publish.
        return;
    }
    publish(oldAppearance, oldMotion, oldContrast);
}

} // namespace ferrotune
