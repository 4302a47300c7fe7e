/*
 * Checks the form for adding a source from outside: frames and texts, the connecting state,
 * colours, keys, input-method composition and the draft. A fixture builds a fresh view for each
 * test and counts its submit and cancel callbacks. Keys go straight into the view's key handler,
 * whose result says whether the key was taken, so a test can tell a key that was swallowed from
 * one that acted. The tests read results right after each call, with no event loop running in
 * between.
 */
#include <app/views/sources/SourceImportFields.h>
#include <app/views/sources/SourceImportView.h>
#include <app/views/widgets/DesignTokens.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

// Compared in full after the draft's round trip, so a shortened or altered token would show.
const QString token = QStringLiteral("token-0123456789abcdefghijklmnopqrstuv");

class SourceImportViewTest : public ::testing::Test {
protected:
    // The counters are declared after the view, yet they are already zero when this body runs,
    // because members are initialised before it. The callbacks can therefore count from the first
    // call.
    SourceImportViewTest()
    {
        view.onSubmit = [this] { ++submits; };
        view.onCancel = [this] { ++cancels; };
    }

    // Returns what the view answers, true for a key it took. The event bypasses focus and the
    // window system, so the view need not be shown.
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), repeat);
        return view.handleKey(event);
    }

    // Declared before the view, which is constructed with it, and so destroyed after the view.
    // Swapping the two would hand the view a provider that does not exist yet.
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    SourceImportView view{appearance};
    int submits = 0;
    int cancels = 0;
};

TEST_F(SourceImportViewTest, ThePageHasItsFramesAndTexts)
{
    // The frames keep 12 from the right edge of the 250-wide page: the fields end at 12 + 226 =
    // 238, the submit button at 190 + 48 and the cancel button at 206 + 32.
    EXPECT_EQ(view.size(), QSize(250, 132));
    EXPECT_EQ(view.endpointField()->geometry(), QRect(12, 33, 226, 29));
    EXPECT_EQ(view.tokenField()->geometry(), QRect(12, 68, 226, 29));
    EXPECT_EQ(view.statusLabel()->geometry(), QRect(12, 106, 170, 15));
    EXPECT_EQ(view.submitButton()->geometry(), QRect(190, 102, 48, 24));
    EXPECT_EQ(view.titleLabel()->geometry().topLeft(), QPoint(12, 10));
    EXPECT_EQ(view.titleLabel()->width(), 188);
    EXPECT_EQ(view.cancelButton()->x(), 206);
    EXPECT_EQ(view.cancelButton()->width(), 32);

    EXPECT_EQ(view.accessibleName(), QStringLiteral("新增音源"));
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("新增音源"));
    EXPECT_EQ(view.endpointField()->placeholderText(), QStringLiteral("链接地址"));
    EXPECT_EQ(view.endpointField()->accessibleName(), QStringLiteral("链接地址"));
    EXPECT_EQ(view.tokenField()->placeholderText(), QStringLiteral("凭证"));
    EXPECT_EQ(view.tokenField()->accessibleName(), QStringLiteral("凭证"));
    EXPECT_EQ(view.cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_EQ(view.submitButton()->text(), QStringLiteral("新增"));
    EXPECT_TRUE(view.statusLabel()->text().isEmpty());
    // The status line in 9-pixel type, the submit button in 10-pixel medium
    // type, as drawn at the screen's DPI.
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    // Points times DPI over 72 gives pixels: at 96 DPI, 9 pixels are 6.75 points, and 6.75 * 96 /
    // 72 is 9 again. A font set in pixels would report -1 points and fail here.
    EXPECT_NEAR(view.statusLabel()->font().pointSizeF() * dpi / 72, 9, 1e-9);
    EXPECT_EQ(view.statusLabel()->font().weight(), QFont::Normal);
    EXPECT_NEAR(view.submitButton()->font().pointSizeF() * dpi / 72, 10, 1e-9);
    EXPECT_EQ(view.submitButton()->font().weight(), QFont::Medium);

    EXPECT_EQ(view.tokenField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(view.tokenField()->inputMethodHints() & Qt::ImhSensitiveData);
    EXPECT_EQ(view.tokenField()->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_TRUE(view.endpointField()->inputMethodHints() & Qt::ImhUrlCharactersOnly);
    // Neither field lets its text be dragged away, offers a clear button or
    // has an input method predict or capitalise what is typed.
    const QLineEdit* fields[] = {view.endpointField(), view.tokenField()};
    for (const QLineEdit* field : fields) {
        SCOPED_TRACE(field->accessibleName().toStdString());
        EXPECT_FALSE(field->dragEnabled());
        EXPECT_FALSE(field->isClearButtonEnabled());
        EXPECT_TRUE(field->hasFrame());
        EXPECT_TRUE(field->inputMethodHints() & Qt::ImhNoPredictiveText);
        EXPECT_TRUE(field->inputMethodHints() & Qt::ImhNoAutoUppercase);
    }
}

TEST_F(SourceImportViewTest, ConnectingLocksTheFormAndSaysSo)
{
    view.setConnecting(true);
    EXPECT_FALSE(view.endpointField()->isEnabled());
    EXPECT_FALSE(view.tokenField()->isEnabled());
    EXPECT_FALSE(view.submitButton()->isEnabled());
    EXPECT_EQ(view.submitButton()->text(), QStringLiteral("连接中"));
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("正在连接…"));
    EXPECT_EQ(view.statusLabel()->accessibleDescription(), QStringLiteral("正在连接…"));

    // Called directly, since the disabled button could not be clicked. The view itself has to
    // refuse a submit while connecting.
    view.submitImport();
    EXPECT_TRUE(press(Qt::Key_Return)) << "Return is taken while connecting";
    EXPECT_EQ(submits, 0) << "no second submit while a test runs";

    // Leaving the connecting state takes its text away, so a message for the user is set after
    // this call.
    view.setConnecting(false);
    EXPECT_TRUE(view.submitButton()->isEnabled());
    EXPECT_EQ(view.submitButton()->text(), QStringLiteral("新增"));
    EXPECT_TRUE(view.statusLabel()->text().isEmpty());
    view.showStatus(QStringLiteral("请输入凭证。"));
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("请输入凭证。"));
    EXPECT_EQ(view.statusLabel()->accessibleDescription(), QStringLiteral("请输入凭证。"));
}

// The Qt palette stays light throughout, as when the desktop's dark scheme
// overrides it: the texts and fields take the look's colours, and follow a
// change of look. The status line says "connecting" in the secondary colour
// (of the look of the moment) and anything else in the error colour.
TEST_F(SourceImportViewTest, TheTextsTakeTheColoursOfTheLookAndFollowItsChanges)
{
    namespace c = DesignTokens::Color;
    // Polishing applies style sheet colours, which a view that was not shown may still lack. The
    // name includes alpha, so colours that differ in opacity alone do not pass as equal.
    const auto colorOf = [](QWidget* widget, QPalette::ColorRole role) {
        widget->ensurePolished();
        return widget->palette().color(role).name(QColor::HexArgb);
    };
    // Set before the loop, so that the first change of look meets an attempt already under way.
    // The end of each pass sets it again for the next one.
    view.setConnecting(true);
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        appearance.setAppearanceOverride(look);
        const QString primary = c::styleName(c::textPrimary(), look);
        const QString secondary = c::styleName(c::textSecondary(), look);
        EXPECT_EQ(colorOf(view.statusLabel(), QPalette::WindowText), secondary)
            << "the status line of an attempt under way follows the change of look";
        EXPECT_EQ(colorOf(view.titleLabel(), QPalette::WindowText), primary);
        EXPECT_EQ(colorOf(view.cancelButton(), QPalette::ButtonText), secondary);
        EXPECT_EQ(colorOf(view.submitButton(), QPalette::ButtonText), primary);
        QLineEdit* fields[] = {view.endpointField(), view.tokenField()};
        for (QLineEdit* field : fields) {
            SCOPED_TRACE(field->accessibleName().toStdString());
            EXPECT_EQ(colorOf(field, QPalette::Text), primary);
            EXPECT_EQ(colorOf(field, QPalette::Base), c::styleName(c::inputSurface(), look));
        }
        view.setConnecting(true);
        EXPECT_EQ(colorOf(view.statusLabel(), QPalette::WindowText), secondary);
        view.setConnecting(false);
        view.showStatus(QStringLiteral("请输入凭证。"));
        // The error colour is compared without a look: one value is expected in both passes.
        EXPECT_EQ(colorOf(view.statusLabel(), QPalette::WindowText), c::error().name(QColor::HexArgb));
        view.setConnecting(true);
    }
}

TEST_F(SourceImportViewTest, KeysSubmitAndCancelOncePerPress)
{
    // "taken" and the counts are separate on purpose. A repeated Return is taken but submits
    // nothing, so holding the key down acts once, while Shift+Return is not taken at all and stays
    // free for others.
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        bool taken;
        int submits;
        int cancels;
    } cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, false, true, 1, 0},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, false, true, 1, 0},
        {"repeated Return", Qt::Key_Return, Qt::NoModifier, true, true, 0, 0},
        {"Esc", Qt::Key_Escape, Qt::NoModifier, false, true, 0, 1},
        {"repeated Esc", Qt::Key_Escape, Qt::NoModifier, true, true, 0, 0},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, false, false, 0, 0},
        {"Control+Esc", Qt::Key_Escape, Qt::ControlModifier, false, false, 0, 0},
        {"a letter", Qt::Key_A, Qt::NoModifier, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one view and one pair of counters, so each case starts from zero.
        submits = cancels = 0;
        EXPECT_EQ(press(c.key, c.modifiers, c.repeat), c.taken);
        EXPECT_EQ(submits, c.submits);
        EXPECT_EQ(cancels, c.cancels);
    }
    // One keystroke brings a press and a release; acting on both would submit twice.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    EXPECT_FALSE(view.handleKey(release));
}

TEST_F(SourceImportViewTest, NothingIsTakenWhileAnInputMethodComposes)
{
    view.show();
    view.endpointField()->setFocus();
    // A preedit text without a commit string leaves the field composing. Return and Esc then
    // belong to the input method, which uses them to accept or drop the candidate.
    QInputMethodEvent composing(QStringLiteral("lian"), {});
    QCoreApplication::sendEvent(view.endpointField(), &composing);
    EXPECT_FALSE(press(Qt::Key_Return));
    EXPECT_FALSE(press(Qt::Key_Escape));
    EXPECT_EQ(submits + cancels, 0);

    // An event with an empty preedit and a commit string ends the composition, after which Return
    // submits again.
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("链"));
    QCoreApplication::sendEvent(view.endpointField(), &committed);
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_EQ(submits, 1);
}

TEST_F(SourceImportViewTest, TheDraftKeepsTextsAndFocusAndClearingEmptiesTheToken)
{
    view.endpointField()->setText(QStringLiteral("https://a.example"));
    // The view is not shown in this test, so the field gets its focus event by hand rather than
    // from the window system.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(view.tokenField(), &focusIn);
    view.tokenField()->setText(token);
    EXPECT_TRUE(view.focusCredential());
    // Taken before the clearing below, so the draft has to hold its own texts. Clearing empties
    // the address as well as the token.
    const auto draft = view.draft();
    view.clearSensitiveInput();
    EXPECT_TRUE(view.tokenField()->text().isEmpty());
    EXPECT_TRUE(view.endpointField()->text().isEmpty());

    // A second provider and a second view share nothing with the first, so what the reopened form
    // shows can come from the draft alone.
    AppearanceProvider otherAppearance{AppearanceProvider::Source::fixed};
    SourceImportView reopened{otherAppearance};
    reopened.restore(draft);
    EXPECT_EQ(reopened.endpointField()->text(), QStringLiteral("https://a.example"));
    EXPECT_EQ(reopened.tokenField()->text(), token);
    // The token field had the focus when the draft was taken, so the reopened form starts there
    // and not in the address field.
    EXPECT_EQ(reopened.initialField(), reopened.tokenField());
}

} // namespace
} // namespace ferrotune
