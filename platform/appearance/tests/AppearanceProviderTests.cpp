/*
 * Tests the provider in three set-ups: fixed with overrides, following the application palette,
 * and following a fake portal on the session bus. The fake lives in the same process but on a
 * second bus connection, so its replies and signals travel over the bus and reach the provider
 * through the event loop; the tests therefore wait for an answer after each step. The palette is
 * shared by the whole process, so a test that sets one puts the saved palette back at its end.
 */
#include <platform/appearance/AppearanceProvider.h>
#include <testsupport/TestSupport.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QPalette>

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

using namespace ferrotune;

namespace {

TEST(AppearanceProviderTests, FixedProviderStartsLightWithoutAccessibilitySettings)
{
    // With no override set, the answers come from the source alone, whatever palette the
    // application has.
    AppearanceProvider provider(AppearanceProvider::Source::fixed);
    EXPECT_EQ(provider.appearance(), Appearance::light);
    EXPECT_FALSE(provider.reduceMotion());
    EXPECT_FALSE(provider.increasedContrast());
}

TEST(AppearanceProviderTests, OverridesSignalOnlyRealChanges)
{
    AppearanceProvider provider(AppearanceProvider::Source::fixed);
    std::vector<Appearance> appearance;
    int accessibility = 0;
    QObject::connect(&provider, &AppearanceProvider::appearanceChanged,
                     [&](Appearance look) { appearance.push_back(look); });
    QObject::connect(&provider, &AppearanceProvider::accessibilityChanged, [&] { ++accessibility; });

    // Light is already the answer, so this override changes nothing that a view could see.
    provider.setAppearanceOverride(Appearance::light);
    EXPECT_TRUE(appearance.empty());
    provider.setAppearanceOverride(Appearance::dark);
    ASSERT_EQ(appearance.size(), 1u);
    EXPECT_EQ(appearance.at(0), Appearance::dark);
    // Clearing the override goes from dark back to the fixed default, light, which is the second
    // real change.
    provider.setAppearanceOverride(std::nullopt);
    EXPECT_EQ(appearance.size(), 2u);
    EXPECT_EQ(provider.appearance(), Appearance::light);

    provider.setIncreasedContrastOverride(true);
    provider.setReduceMotionOverride(true);
    // A repeat of the same value: three calls in this block, but only two changes and so two
    // signals.
    provider.setReduceMotionOverride(true);
    EXPECT_EQ(accessibility, 2);
    EXPECT_TRUE(provider.increasedContrast());
    EXPECT_TRUE(provider.reduceMotion());
    // Still two: the accessibility overrides must not announce an appearance.
    EXPECT_EQ(appearance.size(), 2u);
}

TEST(AppearanceProviderTests, DesktopProviderFollowsThePaletteWindowLightness)
{
    const QPalette saved = QApplication::palette();
    QPalette light = saved;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    // Set before the provider is made, because its constructor reads the palette directly and
    // needs no event for the first answer.
    QApplication::setPalette(light);

    AppearanceProvider provider(AppearanceProvider::Source::desktop);
    int changed = 0;
    QObject::connect(&provider, &AppearanceProvider::appearanceChanged, [&] { ++changed; });
    // The test sessions run no desktop portal, so the palette decides.
    EXPECT_EQ(provider.appearance(), Appearance::light);

    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QApplication::setPalette(dark);
    // Handles pending events, so that a queued palette change has reached the provider's event
    // filter before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(provider.appearance(), Appearance::dark);
    // Window lightness crosses the 0.5 limit once, from grey 240 to grey 30, so there is one
    // signal.
    EXPECT_EQ(changed, 1);
    // An override wins over the desktop either way.
    provider.setAppearanceOverride(Appearance::light);
    EXPECT_EQ(provider.appearance(), Appearance::light);
    QApplication::setPalette(saved);
}

// A desktop portal's Settings interface on a bus connection of its own. It
// answers and announces settings to this process alone, so that other test
// programs on the session bus keep seeing no portal.
class FakeSettingsPortal : public QDBusVirtualObject {
public:
    using Settings = std::map<std::pair<QString, QString>, QVariant>;

    // The connection has a name of its own, which makes it separate from sessionBus() and gives it
    // its own unique bus name. The provider's calls then really cross the bus to get here.
    explicit FakeSettingsPortal(Settings settings)
        : settings_(std::move(settings)),
          connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal")))
    {
        // The object comes first: once the service name is visible, a call to it already finds
        // something to answer. If another program owns the name, registration fails and
        // isRegistered() says so.
        registered_ = connection_.registerVirtualObject(path, this) && connection_.registerService(service);
    }
    ~FakeSettingsPortal() override
    {
        connection_.unregisterService(service);
        connection_.unregisterObject(path);
        // Forgets the named connection, so that the next fake gets a new one; connectToBus would
        // otherwise hand back the existing connection of that name.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    bool isRegistered() const { return registered_; }

    // SettingChanged, sent to this process's own session connection.
    void announce(const QString& group, const QString& key, const QVariant& value)
    {
        // The target is the unique name of the connection the provider listens on, so the bus
        // delivers the signal there and nowhere else.
        QDBusMessage signal = QDBusMessage::createTargetedSignal(QDBusConnection::sessionBus().baseService(), path,
                                                                 interface, QStringLiteral("SettingChanged"));
        // The value must travel as a variant to fit the slot's QDBusVariant parameter; a bare uint
        // would give the signal another signature, and the slot would not be called.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        connection_.send(signal);
    }

    // The provider builds its Read call by hand and never asks for a description of the object.
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != interface || message.member() != QStringLiteral("Read")) {
            // False tells Qt D-Bus that the message was not handled here.
            return false;
        }
        const QVariantList arguments = message.arguments();
        // value() gives an empty QVariant for a missing argument, so a call with too few arguments
        // ends as an unknown setting and not as an access out of range.
        const auto found = settings_.find({arguments.value(0).toString(), arguments.value(1).toString()});
        // For a received message, service() is the sender's unique name. A caller from another
        // process gets the same error as one asking for an unknown setting.
        if (message.service() != QDBusConnection::sessionBus().baseService() || found == settings_.end()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("no such setting")));
            return true;
        }
        // The value in a variant in the reply's variant, as the portal's
        // Read has always answered.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(found->second))))));
        return true;
    }

    // The provider's constants are local to its source file, so these three texts must be kept
    // equal to them by hand.
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";

private:
    // Answers Read only. announce() sends its value without storing it here, so a later Read would
    // still give the starting value.
    const Settings settings_;
    QDBusConnection connection_;
    bool registered_ = false;
};

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");

// The desktop's own settings win over the palette, light or dark: read when
// the provider starts, and followed when the desktop announces a change.
TEST(AppearanceProviderTests, DesktopProviderFollowsTheDesktopPortalsSettings)
{
    const QPalette saved = QApplication::palette();
    QPalette light = saved;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    QApplication::setPalette(light);

    FakeSettingsPortal portal({{{appearanceGroup, QStringLiteral("color-scheme")}, QVariant(uint(1))},
                               {{appearanceGroup, QStringLiteral("contrast")}, QVariant(uint(1))},
                               {{interfaceGroup, QStringLiteral("enable-animations")}, QVariant(false)}});
    ASSERT_TRUE(portal.isRegistered());
    // Made after the portal is registered, because the constructor sends each read once and does
    // not repeat it.
    AppearanceProvider provider(AppearanceProvider::Source::desktop);
    std::vector<Appearance> appearance;
    int accessibility = 0;
    // Connecting after the constructor misses nothing: the replies are handled only when the event
    // loop runs.
    QObject::connect(&provider, &AppearanceProvider::appearanceChanged,
                     [&](Appearance look) { appearance.push_back(look); });
    QObject::connect(&provider, &AppearanceProvider::accessibilityChanged, [&] { ++accessibility; });
    // Contrast and animations come in separate replies, and each causes its own
    // accessibilityChanged, hence 2; the colour scheme accounts for the one appearance change.
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return accessibility == 2 && !appearance.empty(); }));
    EXPECT_EQ(provider.appearance(), Appearance::dark) << "prefer dark over a light palette";
    EXPECT_TRUE(provider.increasedContrast());
    EXPECT_TRUE(provider.reduceMotion());

    struct Case {
        const char* name;
        QString group;
        QString key;
        QVariant value;
        Appearance appearance;
        bool increasedContrast;
        bool reduceMotion;
    };
    // From here on the palette is dark: what the desktop prefers wins over it.
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    // The portal still prefers dark, so the answer stays dark and nothing is emitted. The first
    // case then shows light winning over a dark palette.
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();

    // An ignored announcement is followed by a case that changes something
    // else: a wrongly applied one shows there, as messages arrive in order.
    const Case cases[] = {
        {"prefer light", appearanceGroup, QStringLiteral("color-scheme"), QVariant(uint(2)), Appearance::light, true, true},
        {"contrast back to normal", appearanceGroup, QStringLiteral("contrast"), QVariant(uint(0)), Appearance::light, false,
         true},
        {"animations on", interfaceGroup, QStringLiteral("enable-animations"), QVariant(true), Appearance::light, false,
         false},
        {"animations as text: ignored", interfaceGroup, QStringLiteral("enable-animations"),
         QVariant(QStringLiteral("false")), Appearance::light, false, false},
        {"another group's colour scheme: ignored", interfaceGroup, QStringLiteral("color-scheme"), QVariant(uint(1)),
         Appearance::light, false, false},
        {"high contrast", appearanceGroup, QStringLiteral("contrast"), QVariant(uint(1)), Appearance::light, true, false},
        // No preference: the dark palette decides.
        {"no preference", appearanceGroup, QStringLiteral("color-scheme"), QVariant(uint(0)), Appearance::dark, true,
         false},
    };
    // The cases build on each other: each one's expected answers include what the earlier ones
    // left behind, so their order matters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = appearance.size();
        portal.announce(c.group, c.key, c.value);
        // For an ignored announcement the expected answers already hold, so this returns without
        // waiting for the message to arrive.
        EXPECT_TRUE(ferrotune::testing::waitUntil([&] {
            return provider.appearance() == c.appearance && provider.increasedContrast() == c.increasedContrast &&
                   provider.reduceMotion() == c.reduceMotion;
        }, std::chrono::seconds(5)));
        // Checked again after the wait, so that a timeout shows which of the three answers is
        // wrong.
        EXPECT_EQ(provider.appearance(), c.appearance);
        EXPECT_EQ(provider.increasedContrast(), c.increasedContrast);
        EXPECT_EQ(provider.reduceMotion(), c.reduceMotion);
        // Most cases leave the appearance alone and add no entry; where one was added, its
        // argument must match the getter.
        if (appearance.size() > before) {
            EXPECT_EQ(appearance.back(), c.appearance) << "the announced appearance is the new one";
        }
    }
    // Dark from the first read, light from "prefer light", dark from "no preference". The palette
    // switch and the other cases add nothing.
    EXPECT_EQ(appearance, (std::vector<Appearance>{Appearance::dark, Appearance::light, Appearance::dark}));
    QApplication::setPalette(saved);
}

// A setting the desktop's portal does not have leaves its default in place,
// and the log names which one and the portal's error.
TEST(AppearanceProviderTests, DesktopProviderLogsTheSettingsThePortalDoesNotHave)
{
    // In place before the provider sends its reads, since each failed read is logged just once.
    ferrotune::testing::LogCapture log;
    // Holds one of the three settings the provider asks for, so two reads fail.
    FakeSettingsPortal portal({{{appearanceGroup, QStringLiteral("color-scheme")}, QVariant(uint(1))}});
    ASSERT_TRUE(portal.isRegistered());
    AppearanceProvider provider(AppearanceProvider::Source::desktop);
    const auto unavailable = [] {
        return ferrotune::testing::LogCapture::lines().filter(QStringLiteral("desktop setting unavailable:"));
    };
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return unavailable().size() >= 2; }));
    // The colour scheme is asked for first and answered in order, so its value is in place once
    // both later errors have been logged.
    EXPECT_EQ(provider.appearance(), Appearance::dark);
    EXPECT_FALSE(provider.increasedContrast());
    EXPECT_FALSE(provider.reduceMotion());
    const QStringList lines = unavailable();
    // The wait accepts two or more lines; this insists on exactly two, so an error for the colour
    // scheme would show up here.
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    // The quotes are part of the expected text, because qCDebug prints a QString within quotes.
    const QString error = QStringLiteral("\"org.freedesktop.portal.Error.NotFound\"");
    for (const QString& missing : {QStringLiteral("\"org.freedesktop.appearance\" \"contrast\" "),
                                   QStringLiteral("\"org.gnome.desktop.interface\" \"enable-animations\" ")}) {
        EXPECT_EQ(lines.filter(QStringLiteral("ferrotune.platform.appearance desktop setting unavailable: ") + missing +
                               error)
                      .size(),
                  1)
            << missing.toStdString() << " in " << lines.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
