/*
 * Checks how global shortcut settings load, change, suspend and save their bindings, with a fake
 * registrar standing in for the system's hot keys. Stored JSON goes in before the settings are
 * built, since loading and the first registration happen during construction. Each test then
 * compares the views that have to agree: the bindings, the combinations the registrar holds, the
 * errors per action and the stored bytes. An in-memory store serves most tests, and a real file
 * serves those where a write has to fail.
 */
#include <app/keyboard/ShortcutSettings.h>
#include <app/keyboard/tests/FakeShortcutRegistrar.h>
#include <app/keyboard/tests/RefusedPreferenceWrites.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <map>
#include <vector>

namespace ferrotune {
namespace {

// Equal to 6912, the modifiers value in the JSON texts below, so a stored 79 with 6912 has to load
// as f18All.
constexpr std::uint32_t allFour = KeyboardShortcut::allowedModifiers;
const KeyboardShortcut f18All{79, allFour};
// The key codes return below as bare numbers: refusing 35 in the registrar hits this combination,
// and a conflict on 45 hits ctrlAltN.
const KeyboardShortcut ctrlAltP{35, KeyboardShortcut::command | KeyboardShortcut::option};
const KeyboardShortcut ctrlAltN{45, KeyboardShortcut::command | KeyboardShortcut::option};

using FakeRegistrar = testing::FakeShortcutRegistrar;
using testing::RefusedPreferenceWrites;

// The store and the registrar's state are shared pointers, so a test can still read and change
// them after the settings have taken over the registrar itself.
struct SettingsFixture {
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<FakeRegistrar::State> registrar = std::make_shared<FakeRegistrar::State>();
    std::vector<ShortcutAction> fired;

    // Call storeText first, because a text stored after construction is not what these settings
    // loaded. The callback keeps a pointer to the fixture, so the fixture has to outlive the
    // settings; declaring it first in each test ensures that.
    std::unique_ptr<ShortcutSettings> make(ShortcutSettings::ConflictCheck conflict = {})
    {
        auto settings = std::make_unique<ShortcutSettings>(store, std::make_unique<FakeRegistrar>(registrar),
                                                           ProductLexicon{}, std::move(conflict));
        settings->onAction = [this](ShortcutAction action) { fired.push_back(action); };
        return settings;
    }
    void storeText(const char* json) { store->setData(ShortcutSettings::storageKey, QByteArray(json)); }
    // Missing data, broken JSON and JSON that is not an object all come back as an empty object. A
    // test that has to tell these apart compares the raw bytes instead.
    QJsonObject stored() const
    {
        return QJsonDocument::fromJson(store->data(ShortcutSettings::storageKey).value_or(QByteArray())).object();
    }
};

TEST(ShortcutSettings, LoadsKnownActionsAndRewritesWithoutUnknownKeys)
{
    SettingsFixture fixture;
    // An action name that is not known costs only its own entry: rewind goes and playPause loads.
    fixture.storeText(R"({"playPause":{"keyCode":79,"modifiers":6912},"rewind":{"keyCode":1,"modifiers":256}})");
    const auto settings = fixture.make();
    EXPECT_EQ(settings->bindings(), (std::map<ShortcutAction, KeyboardShortcut>{{ShortcutAction::playPause, f18All}}));
    EXPECT_EQ(fixture.registrar->registered, settings->bindings());
    // No assignment was made, so the missing rewind entry shows that loading itself wrote the
    // store back.
    const QJsonObject stored = fixture.stored();
    EXPECT_EQ(stored.keys(), QStringList{"playPause"});
    EXPECT_EQ(stored["playPause"].toObject()["keyCode"].toInteger(), 79);
    EXPECT_EQ(stored["playPause"].toObject()["modifiers"].toInteger(), 6912);
}

TEST(ShortcutSettings, ABlobThatDoesNotDecodeBindsNothingAndStaysAsItIs)
{
    // Decoding is all or nothing. In the fourth text playPause is complete, yet the missing
    // modifiers of nextTrack discard both. 4294967296 is 2 to the power 32, one more than an
    // unsigned 32-bit number can hold, so it must be rejected and not wrap round to key 0.
    const char* blobs[] = {
        R"({"playPause":{"keyCode":79}})",
        R"({"playPause":{"keyCode":79,"modifiers":-1}})",
        R"({"playPause":{"keyCode":79.5,"modifiers":6912}})",
        R"({"playPause":{"keyCode":79,"modifiers":6912},"nextTrack":{"keyCode":1}})",
        R"({"playPause":{"keyCode":4294967296,"modifiers":6912}})",
        R"(["playPause"])",
        R"(not json)",
    };
    for (const char* blob : blobs) {
        SettingsFixture fixture;
        fixture.storeText(blob);
        const auto settings = fixture.make();
        EXPECT_TRUE(settings->bindings().empty()) << blob;
        EXPECT_TRUE(fixture.registrar->calls.empty()) << blob;
        // The text has to survive byte for byte; saving the empty bindings here would destroy what
        // the user had stored.
        EXPECT_EQ(fixture.store->data(ShortcutSettings::storageKey), QByteArray(blob)) << blob;
    }
}

TEST(ShortcutSettings, StoredDuplicatesRegisterNeitherAndNameEachOther)
{
    SettingsFixture fixture;
    fixture.storeText(R"({"playPause":{"keyCode":79,"modifiers":6912},"nextTrack":{"keyCode":79,"modifiers":6912}})");
    const auto settings = fixture.make();
    // Both entries stay in the bindings although neither is active, so the user can see and
    // resolve the clash.
    EXPECT_EQ(settings->bindings().size(), 2u);
    EXPECT_TRUE(fixture.registrar->registered.empty());
    // The exact list also proves that no registration was tried, not even for the first of the
    // two.
    EXPECT_EQ(fixture.registrar->calls, (std::vector<QString>{"unregister playPause", "unregister nextTrack"}));
    const auto errors = settings->errors();
    EXPECT_EQ(errors.at(ShortcutAction::playPause), QStringLiteral("已用于「后菜」，请选择其他组合。"));
    EXPECT_EQ(errors.at(ShortcutAction::nextTrack), QStringLiteral("已用于「走菜」，请选择其他组合。"));

    // A binding with an error must not fire, even when the trigger arrives for it directly.
    settings->trigger(ShortcutAction::playPause);
    EXPECT_TRUE(fixture.fired.empty());
    // Clearing one frees the other once the hot keys are restored.
    EXPECT_EQ(settings->assign(std::nullopt, ShortcutAction::nextTrack), std::nullopt);
    // Clearing nextTrack leaves playPause unregistered until the next pass over all bindings.
    // Ending a recording makes such a pass, which now finds no duplicate and registers 79.
    settings->beginRecording();
    settings->endRecording();
    EXPECT_TRUE(settings->errors().empty());
    EXPECT_EQ(fixture.registrar->registered.at(ShortcutAction::playPause), f18All);
}

TEST(ShortcutSettings, AssignRefusesWithTheTextAndChangesNothing)
{
    SettingsFixture fixture;
    // Stands in for a combination taken outside these settings: key 12 conflicts, whatever its
    // modifiers.
    const auto settings = fixture.make([](const KeyboardShortcut& shortcut) -> std::optional<QString> {
        if (shortcut.keyCode == 12) return QStringLiteral("conflict");
        return std::nullopt;
    });
    ASSERT_EQ(settings->assign(f18All, ShortcutAction::playPause), std::nullopt);
    ASSERT_EQ(settings->assign(ctrlAltN, ShortcutAction::nextTrack), std::nullopt);
    // Set only after both bindings are in place, so that just the later attempt with ctrlAltP
    // meets the registrar's refusal.
    fixture.registrar->refusedKeys.insert(35);
    const QByteArray before = fixture.store->data(ShortcutSettings::storageKey).value();

    struct Case {
        KeyboardShortcut shortcut;
        QString text;
    };
    const QString invalid = QStringLiteral("请同时按住 Ctrl、Alt 或 Super，再按一个普通按键。");
    // All of these are tried on nextTrack, which holds ctrlAltN. The entry with 0x4000 also has a
    // permitted modifier, so it shows that an extra bit makes the combination invalid and is not
    // simply masked off. 128 is the first code after 127.
    const Case cases[] = {
        {{0, KeyboardShortcut::shift}, invalid},                            // shift alone
        {{0, 0}, invalid},                                                  // no modifier
        {{56, KeyboardShortcut::command}, invalid},                         // the shift key
        {{63, KeyboardShortcut::command}, invalid},                         // the function key
        {{128, KeyboardShortcut::command}, invalid},                        // beyond the keyboard
        {{0, KeyboardShortcut::command | 0x4000}, invalid},                 // a foreign bit
        {f18All, QStringLiteral("已用于「走菜」，请选择其他组合。")},       // bound to play/pause
        {{12, KeyboardShortcut::command}, QStringLiteral("conflict")},      // outside conflict
        {ctrlAltP, QStringLiteral("refused")},                              // the registrar's error
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings->assign(c.shortcut, ShortcutAction::nextTrack), std::optional<QString>(c.text))
            << c.shortcut.keyCode;
    }
    EXPECT_EQ(settings->bindings().at(ShortcutAction::nextTrack), ctrlAltN);
    // The bindings alone would not show a lost hot key: after the registrar refuses key 35, it
    // must still hold the old combination for nextTrack.
    EXPECT_EQ(fixture.registrar->registered.at(ShortcutAction::nextTrack), ctrlAltN);
    EXPECT_EQ(fixture.store->data(ShortcutSettings::storageKey), before);

    // The duplicate text follows the wording.
    settings->setVocabulary(ProductLexicon{VocabularyStyle::standard});
    // The same attempt gave another name for playPause in the table above, so the text is built
    // from the vocabulary in force at the time of the call.
    EXPECT_EQ(settings->assign(f18All, ShortcutAction::nextTrack),
              std::optional<QString>(QStringLiteral("已用于「播放／暂停」，请选择其他组合。")));
    // Giving an action the combination it already has is no duplicate.
    EXPECT_EQ(settings->assign(f18All, ShortcutAction::playPause), std::nullopt);
}

// Unbinding does not stop early when there is nothing to unbind: the registrar is still told, and
// an empty object is written.
TEST(ShortcutSettings, UnbindingAnUnboundActionSucceedsAndSaves)
{
    SettingsFixture fixture;
    const auto settings = fixture.make();
    EXPECT_EQ(settings->assign(std::nullopt, ShortcutAction::favorite), std::nullopt);
    EXPECT_EQ(fixture.registrar->calls, std::vector<QString>{"unregister favorite"});
    EXPECT_EQ(fixture.store->data(ShortcutSettings::storageKey), QByteArray("{}"));
}

TEST(ShortcutSettings, RecordingSuspendsEveryHotKeyAndTriggers)
{
    SettingsFixture fixture;
    const auto settings = fixture.make();
    ASSERT_EQ(settings->assign(f18All, ShortcutAction::playPause), std::nullopt);
    settings->trigger(ShortcutAction::playPause);
    // An action without a binding is ignored, so the list below holds playPause alone.
    settings->trigger(ShortcutAction::nextTrack); // unbound
    EXPECT_EQ(fixture.fired, std::vector<ShortcutAction>{ShortcutAction::playPause});

    fixture.registrar->calls.clear();
    settings->beginRecording();
    // A second start during a recording must do nothing. The five calls counted next come from one
    // pass; a repeated pass would add more.
    settings->beginRecording();
    EXPECT_EQ(fixture.registrar->calls.size(), 5u);
    EXPECT_TRUE(fixture.registrar->registered.empty());
    settings->trigger(ShortcutAction::playPause);
    // The count stays at the one firing from before the recording, so the trigger for the
    // suspended playPause was dropped.
    EXPECT_EQ(fixture.fired.size(), 1u);

    // An assignment while recording registers at once.
    EXPECT_EQ(settings->assign(ctrlAltN, ShortcutAction::nextTrack), std::nullopt);
    // One and not two: nextTrack is registered straight away, while playPause stays suspended
    // until the recording ends.
    EXPECT_EQ(fixture.registrar->registered.size(), 1u);
    // A binding that now fails is marked at the end of recording.
    fixture.registrar->refusedKeys.insert(79);
    settings->endRecording();
    EXPECT_FALSE(settings->isRecording());
    EXPECT_EQ(settings->errors(), (std::map<ShortcutAction, QString>{{ShortcutAction::playPause, "refused"}}));
    settings->trigger(ShortcutAction::playPause);
    settings->trigger(ShortcutAction::nextTrack);
    // The first entry is the old firing from before the recording. After it only nextTrack was
    // added, since playPause now has an error.
    EXPECT_EQ(fixture.fired, (std::vector<ShortcutAction>{ShortcutAction::playPause, ShortcutAction::nextTrack}));
}

// The outside conflicts can change after the start (the desktop's bindings
// come in from a worker): a check again refuses what now conflicts and
// registers what no longer does, but never while a recording goes on; the
// start of each recording is told once.
TEST(ShortcutSettings, RevalidatingFollowsTheOutsideConflictsAndARecordingsStartIsTold)
{
    SettingsFixture fixture;
    // 2304 is command and option together, so nextTrack loads as ctrlAltN.
    fixture.storeText(R"({"playPause":{"keyCode":79,"modifiers":6912},"nextTrack":{"keyCode":45,"modifiers":2304}})");
    // The check captures this by reference and reads it afresh on each call, so setting it changes
    // the outcome of the next check. It is declared before the settings so that it outlives them.
    // While empty it equals no key code, and nothing conflicts.
    std::optional<std::uint32_t> conflictingKey;
    const auto settings = fixture.make([&conflictingKey](const KeyboardShortcut& shortcut) -> std::optional<QString> {
        if (conflictingKey == shortcut.keyCode) {
            return QStringLiteral("the desktop's");
        }
        return std::nullopt;
    });
    int recordingsBegun = 0;
    settings->onRecordingBegins = [&recordingsBegun] { ++recordingsBegun; };
    ASSERT_EQ(fixture.registrar->registered.size(), 2u);

    conflictingKey = 45;
    // Changing the key has no effect by itself; the settings notice it when asked to check again.
    // Key 45 belongs to nextTrack, so playPause keeps its hot key.
    settings->revalidate();
    EXPECT_EQ(settings->errors(), (std::map<ShortcutAction, QString>{{ShortcutAction::nextTrack, "the desktop's"}}));
    EXPECT_EQ(fixture.registrar->registered, (std::map<ShortcutAction, KeyboardShortcut>{{ShortcutAction::playPause, f18All}}));

    settings->beginRecording();
    settings->beginRecording();
    EXPECT_EQ(recordingsBegun, 1);
    // Key 79 would now put the error on playPause. The errors below still name nextTrack, which
    // shows that the check was skipped during the recording.
    conflictingKey = 79;
    settings->revalidate();
    EXPECT_TRUE(fixture.registrar->registered.empty()) << "nothing is registered while recording";
    EXPECT_EQ(settings->errors(), (std::map<ShortcutAction, QString>{{ShortcutAction::nextTrack, "the desktop's"}}));

    settings->endRecording();
    conflictingKey.reset();
    // With no conflict left, one check has to clear the errors and register both actions again.
    settings->revalidate();
    EXPECT_TRUE(settings->errors().empty());
    EXPECT_EQ(fixture.registrar->registered,
              (std::map<ShortcutAction, KeyboardShortcut>{{ShortcutAction::playPause, f18All},
                                                          {ShortcutAction::nextTrack, ctrlAltN}}));
    settings->beginRecording();
    // Only the repeated start inside a running recording goes untold; a new one after the end
    // counts, taking the total from 1 to 2.
    EXPECT_EQ(recordingsBegun, 2);
}

// Settings over a preferences file of their own.
struct FileSettingsFixture {
    // The order of the members matters: the store needs the directory's path, and the settings
    // need the store and the registrar. Destruction runs backwards, so the directory is removed
    // last, after its users are gone.
    QTemporaryDir directory;
    std::shared_ptr<JsonFilePreferencesStore> store =
        std::make_shared<JsonFilePreferencesStore>(QStringLiteral("shortcuts"), directory.path());
    std::shared_ptr<FakeRegistrar::State> registrar = std::make_shared<FakeRegistrar::State>();
    ShortcutSettings settings{store, std::make_unique<FakeRegistrar>(registrar), ProductLexicon{}, {}};

    // Reads the disk itself and not the store's copy, so a store whose memory and file disagree is
    // caught. A file that cannot be opened gives no value, which differs from an empty file.
    std::optional<QByteArray> file() const
    {
        QFile file(store->filePath());
        return file.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(file.readAll()) : std::nullopt;
    }
};

TEST(ShortcutSettings, AChangeTheStoreRefusesKeepsTheOldBindingAndItsHotKey)
{
    const QString notSaved = QStringLiteral("快捷键没能保存，请检查磁盘空间和设置文件夹的写入权限后重试。");
    // An empty `before` leaves playPause unbound at the start, and an empty `change` asks for it
    // to be unbound.
    struct Case {
        const char* name;
        std::optional<KeyboardShortcut> before;
        bool recording;
        std::optional<KeyboardShortcut> change;
        const char* warning;
    };
    const char* const notStored = "a global shortcut could not be stored; the old one stays: \"playPause\"";
    const Case cases[] = {
        {"rebinding", f18All, false, ctrlAltP, notStored},
        {"a first binding", std::nullopt, false, ctrlAltP, notStored},
        {"unbinding", f18All, false, std::nullopt,
         "a global shortcut could not be unbound in the store: \"playPause\""},
        // Recording had suspended the old hot key: it stays suspended.
        {"rebinding while recording", f18All, true, ctrlAltP, notStored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileSettingsFixture f;
        ASSERT_TRUE(f.directory.isValid());
        // This second binding puts content in the file before any failure, and it must come
        // through the refused change untouched.
        ASSERT_EQ(f.settings.assign(ctrlAltN, ShortcutAction::nextTrack), std::nullopt);
        if (c.before) {
            ASSERT_EQ(f.settings.assign(c.before, ShortcutAction::playPause), std::nullopt);
        }
        if (c.recording) {
            f.settings.beginRecording();
        }
        // Taken after the recording may have begun, so in that case the registrar's snapshot is
        // empty and has to be empty again after the failure.
        const auto bindings = f.settings.bindings();
        const auto registered = f.registrar->registered;
        const auto stored = f.store->data(ShortcutSettings::storageKey);
        const auto file = f.file();
        {
            // The block ends both the log capture and the refusal of writes, so the retry further
            // down can save. The refusal goes through a static hook on the store's class, not
            // through this one store.
            const testing::LogCapture log;
            const RefusedPreferenceWrites refused;
            EXPECT_EQ(f.settings.assign(c.change, ShortcutAction::playPause), std::optional<QString>(notSaved));
            // Lines from other log categories are filtered out; within this one, exactly one
            // warning is expected for each failed change.
            EXPECT_EQ(testing::LogCapture::lines().filter(QStringLiteral("ferrotune.app.keyboard ")),
                      QStringList{QStringLiteral("ferrotune.app.keyboard ") + QString::fromUtf8(c.warning)});
        }
        EXPECT_EQ(f.settings.bindings(), bindings);
        // For a rebinding, ctrlAltP must be gone and f18All back. While recording, ctrlAltP must
        // be gone too, but f18All must not return yet.
        EXPECT_EQ(f.registrar->registered, registered);
        EXPECT_EQ(f.store->data(ShortcutSettings::storageKey), stored);
        EXPECT_EQ(f.file(), file);
        // The failed save is reported by the return value alone. An error here would mark the old
        // binding as inactive although it still works.
        EXPECT_TRUE(f.settings.errors().empty());
        // Runs in every case, also where no recording began. Afterwards the registrar must match
        // the bindings, which shows that the suspended hot keys come back with the old
        // combination.
        f.settings.endRecording();
        EXPECT_EQ(f.registrar->registered, f.settings.bindings());

        // Once the store takes writes again, so does the change.
        EXPECT_EQ(f.settings.assign(c.change, ShortcutAction::playPause), std::nullopt);
        EXPECT_NE(f.file(), file);
        // Bound after a retried assignment, absent after a retried unbinding.
        EXPECT_EQ(f.registrar->registered.count(ShortcutAction::playPause), c.change ? 1u : 0u);
    }
}

TEST(ShortcutSettings, AnOldHotKeyTakenMeanwhileIsMarkedWhenTheStoreRefusesTheNewOne)
{
    FileSettingsFixture f;
    ASSERT_EQ(f.settings.assign(f18All, ShortcutAction::playPause), std::nullopt);
    // Replaces the usual recording of fired actions: the trigger on the last line fails the test
    // if it gets through.
    f.settings.onAction = [](ShortcutAction) { ADD_FAILURE() << "a failed binding fired"; };
    // Another program takes F18 while the new combination holds the hot key.
    f.registrar->refusedKeys.insert(f18All.keyCode);
    {
        const RefusedPreferenceWrites refused;
        // Key 35 is free, so it is the write that fails here. Going back to key 79 then fails as
        // well, because the registrar refuses it by now.
        EXPECT_TRUE(f.settings.assign(ctrlAltP, ShortcutAction::playPause).has_value());
    }
    // The binding stays on record without a hot key, and the error says why. Dropping it would
    // lose the user's choice over a hot key that may become free again.
    EXPECT_EQ(f.settings.bindings().at(ShortcutAction::playPause), f18All);
    EXPECT_FALSE(f.registrar->registered.count(ShortcutAction::playPause));
    EXPECT_EQ(f.settings.errors(), (std::map<ShortcutAction, QString>{{ShortcutAction::playPause, "refused"}}));
    f.settings.trigger(ShortcutAction::playPause);
}

// Shutting down differs from unbinding: the hot keys go, but the stored bytes stay the same for
// the next start to load.
TEST(ShortcutSettings, ShutdownUnregistersButKeepsTheStore)
{
    SettingsFixture fixture;
    const auto settings = fixture.make();
    ASSERT_EQ(settings->assign(f18All, ShortcutAction::listeningScope), std::nullopt);
    const auto before = fixture.store->data(ShortcutSettings::storageKey);
    settings->shutdown();
    EXPECT_TRUE(fixture.registrar->registered.empty());
    EXPECT_EQ(fixture.store->data(ShortcutSettings::storageKey), before);
    // The binding was valid until the shutdown, so a trigger that arrives late has to be ignored
    // because of the shutdown itself.
    settings->trigger(ShortcutAction::listeningScope);
    EXPECT_TRUE(fixture.fired.empty());
}

} // namespace
} // namespace ferrotune
