/*
 * Drives two steps of the shortcut self-check, one with layouts made up by the test and one with
 * schema folders built on disk, and compares the thrown failure and the printed lines. The layout
 * for display names is set through a free function and outlasts a test, so the first test sets it
 * per case and a guard resets it at the end. The second test hands each folder to a table of its
 * own instead.
 */
#include <app/keyboard/KeyboardShortcut.h>
#include <app/selfcheck/ShortcutChecks.h>
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/tests/CapturedOutput.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace ferrotune {
namespace {

// The step's failure text, or none when it passed.
template <typename Step> std::optional<QString> failureOf(Step step)
{
    // An optional keeps a failure with an empty text apart from a pass, which an empty string
    // could not.
    try {
        step();
    } catch (const SmokeFailure& failure) {
        return failure.text();
    }
    return std::nullopt;
}

// Puts the layout display names use back as the tests found it: without a
// display, the US names.
struct LayoutGuard {
    ~LayoutGuard() { setDisplayNameLayout({}); }
};

TEST(ShortcutSteps, TheKeyNameStepHoldsOnlyWhenTheLayoutNamesTheKey)
{
    const LayoutGuard guard;
    const QString failed = QStringLiteral("layout key translation works");
    struct Case {
        const char* name;
        KeyTextLookup layout;
        std::optional<QString> failure;
    };
    // The US case answers with the letter the fallback also shows and still passes, while the
    // French one passes with q. So the step goes by whether the layout gave a text, not by whether
    // the name differs from the US one.
    const Case cases[] = {
        // Each of these falls back on the US name, "Ctrl+A".
        {"no layout", {}, failed},
        {"a layout without a text", [](std::uint32_t) { return std::optional<QString>(); }, failed},
        {"a layout with an empty text", [](std::uint32_t) { return std::optional<QString>(QString()); }, failed},
        {"a US layout", [](std::uint32_t) { return std::optional<QString>(QStringLiteral("a")); }, std::nullopt},
        {"a French layout", [](std::uint32_t) { return std::optional<QString>(QStringLiteral("q")); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDisplayNameLayout(c.layout);
        CapturedOutput output;
        EXPECT_EQ(failureOf(checkLayoutKeyName), c.failure);
        if (c.failure) {
            EXPECT_TRUE(output.lines().contains(QStringLiteral("ASSERTION FAILED: ") + *c.failure));
        }
    }
}

TEST(ShortcutSteps, TheDesktopBindingsStepFailsWhereSchemaFilesExistButTheLookupFindsNothing)
{
    const testing::IsolatedHome home;
    const QTemporaryDir withoutSchemas;
    const QTemporaryDir uncompiled;
    ASSERT_TRUE(withoutSchemas.isValid() && uncompiled.isValid());
    // The desktop's window-manager schema, its compiled lookup missing.
    QFile file(uncompiled.filePath(QStringLiteral("org.gnome.desktop.wm.keybindings.gschema.xml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<schemalist><schema id="org.gnome.desktop.wm.keybindings" path="/org/gnome/desktop/wm/keybindings/">
        <key name="close" type="as"><default>['&lt;Alt&gt;F4']</default></key></schema></schemalist>)");
    // Closing writes out what the file object still buffers, so the step finds the whole schema on
    // disk.
    file.close();

    CapturedOutput output;
    EXPECT_EQ(failureOf([&] { readDesktopBindings(DesktopShortcutTable(withoutSchemas.path())); }), std::nullopt);
    // One schema in the XML against none from the lookup gives the 1 and the 0 in the line
    // expected below. The empty folder above defines none, which counts as nothing to read and not
    // as a failure.
    EXPECT_EQ(failureOf([&] { readDesktopBindings(DesktopShortcutTable(uncompiled.path())); }),
              QStringLiteral("read public symbolic hotkey catalogue"));
    const QStringList lines = output.lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("SHORTCUTS desktop key bindings: no GNOME binding schemas")));
    EXPECT_EQ(lines[1], QStringLiteral("SHORTCUTS desktop key bindings: not read in full; the schema files define 1 "
                                       "binding schemas, the schema lookup found 0"));
    EXPECT_EQ(lines[2], QStringLiteral("ASSERTION FAILED: read public symbolic hotkey catalogue"));
}

} // namespace
} // namespace ferrotune
