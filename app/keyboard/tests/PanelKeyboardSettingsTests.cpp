#include <app/keyboard/PanelKeyboardSettings.h>
#include <app/keyboard/tests/RefusedPreferenceWrites.h>
#include <platform/preferences/PreferencesStore.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace ferrotune {
namespace {

using Action = PanelKeyboardAction;
constexpr std::uint32_t commandShift = 0x300;

std::shared_ptr<InMemoryPreferencesStore> storeWith(const char* keys, QVariantMap masks = {})
{
    auto store = std::make_shared<InMemoryPreferencesStore>();
    store->setData(PanelKeyboardSettings::storageKey, QByteArray(keys));
    if (!masks.isEmpty()) {
        store->set(PanelKeyboardSettings::modifiersStorageKey, masks);
    }
    return store;
}

bool hasBuiltInKeys(const PanelKeyboardSettings& settings)
{
    for (const Action action : allPanelKeyboardActions) {
        if (settings.keys().at(action) != defaultKey(action) || settings.modifiers().at(action) != defaultModifiers(action)) {
            return false;
        }
    }
    return true;
}

TEST(PanelKeyboardSettings, BuiltInKeysAndLookUp)
{
    PanelKeyboardSettings settings(std::make_shared<InMemoryPreferencesStore>());
    EXPECT_TRUE(hasBuiltInKeys(settings));
    EXPECT_EQ(settings.action(17, 0), std::nullopt);
    EXPECT_EQ(settings.action(17, commandShift), Action::pin);
    EXPECT_EQ(settings.action(49, 0), Action::lock);
    EXPECT_EQ(settings.action(49, 0x200), std::nullopt);
    EXPECT_EQ(settings.actionUnmodified(3, false), Action::favorite);
    EXPECT_EQ(settings.actionUnmodified(3, true), std::nullopt);
}

TEST(PanelKeyboardSettings, AssignRefusesReservedKeysAndTakenKeys)
{
    auto store = std::make_shared<InMemoryPreferencesStore>();
    PanelKeyboardSettings settings(store);
    const QString reserved = QStringLiteral("请选择普通按键或方向键；Esc、Tab 和输入编辑键保留。");
    struct Case {
        std::uint32_t key;
        std::uint32_t modifiers;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {48, 0, reserved},  {53, 0, reserved},  {36, 0, reserved},  {128, 0, reserved}, {51, 0, reserved},
        {117, 0, reserved}, {76, 0, reserved},  {56, 0, reserved},  {63, 0, reserved},  {0, 0x4000, reserved},
        {35, 0, QStringLiteral("已用于“播放／暂停”，请先更改该项。")},
        {17, commandShift, QStringLiteral("已用于“固定／取消固定窗口”，请先更改该项。")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings.assign(c.key, Action::lock, c.modifiers), c.text) << c.key;
    }
    EXPECT_TRUE(hasBuiltInKeys(settings));
    EXPECT_FALSE(store->data(PanelKeyboardSettings::storageKey).has_value());

    // The same key with another mask is allowed, and so is an action's own key.
    EXPECT_EQ(settings.assign(35, Action::lock, 0x200), std::nullopt);
    EXPECT_EQ(settings.action(35, 0x200), Action::lock);
    EXPECT_EQ(settings.assign(3, Action::favorite, 0), std::nullopt);
}

TEST(PanelKeyboardSettings, SavesBothTablesAndLoadsThemBack)
{
    auto store = std::make_shared<InMemoryPreferencesStore>();
    {
        PanelKeyboardSettings settings(store);
        ASSERT_EQ(settings.assign(17, Action::lock, 0), std::nullopt); // T alone, pin keeps Ctrl+Shift+T
    }
    const QJsonObject keys = QJsonDocument::fromJson(*store->data(PanelKeyboardSettings::storageKey)).object();
    EXPECT_EQ(keys.size(), 12);
    EXPECT_EQ(keys["lock"].toInteger(), 17);
    const QVariantMap masks = *store->dictionary(PanelKeyboardSettings::modifiersStorageKey);
    EXPECT_EQ(masks.size(), 12);
    EXPECT_EQ(masks["pin"].toLongLong(), 0x300);

    PanelKeyboardSettings reloaded(store);
    EXPECT_EQ(reloaded.action(17, 0), Action::lock);
    EXPECT_EQ(reloaded.action(17, commandShift), Action::pin);
    EXPECT_EQ(reloaded.action(49, 0), std::nullopt);

    reloaded.reset();
    EXPECT_TRUE(hasBuiltInKeys(reloaded));
    EXPECT_TRUE(hasBuiltInKeys(PanelKeyboardSettings(store)));
}

TEST(PanelKeyboardSettings, APartialStoreKeepsTheOtherBuiltInKeys)
{
    // A stored key without a stored mask gets none, even for pin.
    PanelKeyboardSettings lockOnly(storeWith(R"({"lock":40})"));
    EXPECT_EQ(lockOnly.action(40, 0), Action::lock);
    EXPECT_EQ(lockOnly.action(17, commandShift), Action::pin);
    EXPECT_EQ(lockOnly.action(49, 0), std::nullopt);

    PanelKeyboardSettings withMask(storeWith(R"({"lock":40,"pin":17})", {{"lock", 0x800}, {"pin", "text"}}));
    EXPECT_EQ(withMask.action(40, 0x800), Action::lock);
    EXPECT_EQ(withMask.action(17, 0), Action::pin);

    // A preferences file reads its numbers back as doubles; a whole one is the mask.
    PanelKeyboardSettings doubleMask(storeWith(R"({"lock":40,"pin":17})", {{"lock", 2048.0}, {"pin", 256.0}}));
    EXPECT_EQ(doubleMask.action(40, 0x800), Action::lock);
    EXPECT_EQ(doubleMask.action(17, 0x100), Action::pin);
    EXPECT_EQ(doubleMask.action(40, 0), std::nullopt);
}

TEST(PanelKeyboardSettings, InvalidStoresFallBackToTheBuiltInsWithoutWriting)
{
    struct Case {
        const char* keys;
        QVariantMap masks;
    };
    const Case cases[] = {
        {R"({"lock":35})", {}},                    // collides with play/pause
        {R"({"lock":-1})", {}},                    // negative
        {R"({"lock":40.5})", {}},                  // fractional
        {R"({"lock":48})", {}},                    // Tab is reserved
        {R"({"lock":40})", {{"lock", 0x4000}}},    // a foreign modifier bit
        {R"({"lock":40})", {{"lock", -256}}},      // a negative mask
        {R"({"lock":40})", {{"lock", 2048.5}}},    // a fractional mask
        {R"({"lock":40})", {{"lock", -256.0}}},    // a negative mask read as a double
        {R"({"lock":40})", {{"lock", 1e12}}},      // a mask past 32 bits
        {R"({"lock":"40"})", {}},                  // text
        {R"([40])", {}},
        {R"(garbage)", {}},
    };
    for (const Case& c : cases) {
        auto store = storeWith(c.keys, c.masks);
        PanelKeyboardSettings settings(store);
        EXPECT_TRUE(hasBuiltInKeys(settings)) << c.keys;
        EXPECT_EQ(store->data(PanelKeyboardSettings::storageKey), QByteArray(c.keys)) << c.keys;
    }
}

// Panel keys over a preferences file of their own, with lock on L and pin on
// plain T, so that a reset changes both tables.
struct FilePanelKeys {
    QTemporaryDir directory;
    std::shared_ptr<JsonFilePreferencesStore> store =
        std::make_shared<JsonFilePreferencesStore>(QStringLiteral("panel-keys"), directory.path());
    PanelKeyboardSettings settings{store};

    FilePanelKeys()
    {
        EXPECT_TRUE(directory.isValid());
        EXPECT_EQ(settings.assign(37, Action::lock, 0), std::nullopt);
        EXPECT_EQ(settings.assign(17, Action::pin, 0), std::nullopt);
    }
    QByteArray file() const
    {
        QFile file(store->filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

using Tables = std::pair<std::map<Action, std::uint32_t>, std::map<Action, std::uint32_t>>;

Tables tablesOf(const PanelKeyboardSettings& settings)
{
    return {settings.keys(), settings.modifiers()};
}

// A change the preferences refuse is refused: the old keys stay in memory
// and in the file, and the same change goes through once the store takes
// writes again.
TEST(PanelKeyboardSettings, AChangeTheStoreRefusesKeepsTheOldKeys)
{
    const QString notSaved = QStringLiteral("快捷键没能保存，请检查磁盘空间和设置文件夹的写入权限后重试。");
    const struct {
        const char* name;
        std::function<std::optional<QString>(PanelKeyboardSettings&)> change;
    } cases[] = {
        {"assigning", [](PanelKeyboardSettings& s) { return s.assign(17, Action::pin, commandShift | 0x800); }},
        {"resetting", [](PanelKeyboardSettings& s) { return s.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilePanelKeys f;
        const Tables before = tablesOf(f.settings);
        const QByteArray file = f.file();
        {
            const testing::RefusedPreferenceWrites refused;
            EXPECT_EQ(c.change(f.settings), std::optional<QString>(notSaved));
        }
        EXPECT_EQ(tablesOf(f.settings), before);
        EXPECT_EQ(f.file(), file);
        EXPECT_EQ(tablesOf(PanelKeyboardSettings(f.store)), before);

        EXPECT_EQ(c.change(f.settings), std::nullopt);
        EXPECT_NE(tablesOf(f.settings), before);
        EXPECT_EQ(tablesOf(PanelKeyboardSettings(f.store)), tablesOf(f.settings));
    }
}

// The keys and the masks go to the store in one write: a disk that fills up
// after one write never leaves the keys of one state beside the masks of
// another. Both changes move a key, so a half-stored pair shows.
TEST(PanelKeyboardSettings, KeysAndMasksAreStoredTogetherOrNotAtAll)
{
    const std::function<std::optional<QString>(PanelKeyboardSettings&)> changes[] = {
        [](PanelKeyboardSettings& s) { return s.assign(5, Action::pin, commandShift); }, // G
        [](PanelKeyboardSettings& s) { return s.reset(); },
    };
    for (const int allowed : {0, 1}) {
        for (const auto& change : changes) {
            SCOPED_TRACE(allowed);
            FilePanelKeys f;
            const Tables before = tablesOf(f.settings);
            std::optional<QString> refusal;
            {
                const testing::RefusedPreferenceWrites refused(allowed);
                refusal = change(f.settings);
            }
            EXPECT_EQ(refusal.has_value(), allowed == 0);
            EXPECT_EQ(tablesOf(f.settings) == before, refusal.has_value());
            EXPECT_EQ(tablesOf(PanelKeyboardSettings(f.store)), tablesOf(f.settings));
        }
    }
}

} // namespace
} // namespace ferrotune
