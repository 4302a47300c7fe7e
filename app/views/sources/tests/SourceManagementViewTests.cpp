/*
 * Checks the page that lists, adds, edits and deletes sources from outside. The fixture turns each
 * callback into a line of text in one list, so a test sees which request was made, for which entry
 * and in what order. The callbacks only record: a delete or save request changes no entries, and a
 * test passes a new list to the view itself. The later tests draw widgets into images or read
 * their palettes, to check fills and colours that a property of the widget would not show.
 */
#include <app/views/sources/SourceImportFields.h>
#include <app/views/sources/SourceManagementView.h>
#include <app/views/widgets/DesignTokens.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>

namespace ferrotune {
namespace {

using Kind = SourceManagementView::Page::Kind;

// The flag at the end marks the connection in use. The two entries differ where the tests need it:
// this one has a title of its own, while the other's title is its host and port, so its name and
// address read the same.
const SourceListEntry active{QStringLiteral("A"), QStringLiteral("甲"), QStringLiteral("https://a.example"), true};
const SourceListEntry other{QStringLiteral("B"), QStringLiteral("b.example:8443"), QStringLiteral("https://b.example:8443"),
                            false};

class SourceManagementViewTest : public ::testing::Test {
protected:
    // Binds the five callbacks to the event list and shows the view. Showing matters: isVisible()
    // is false for a child of a hidden window, whatever its own state.
    SourceManagementViewTest()
    {
        view.onDone = [this] { events.push_back(QStringLiteral("done")); };
        view.onActivate = [this](const QString& id) { events.push_back(QStringLiteral("activate ") + id); };
        view.onEdit = [this](const QString& id) { events.push_back(QStringLiteral("edit ") + id); };
        view.onDelete = [this](const QString& id) { events.push_back(QStringLiteral("delete ") + id); };
        view.onSave = [this](const std::optional<QString>& id, const QString& name, const QString& endpoint,
                             const QString& credential) {
            // A new source has no id and is written as "-". All four values are filled in at once,
            // so a percent sign in a typed text is not taken for a placeholder.
            events.push_back(QStringLiteral("save %1 %2 %3 %4").arg(id.value_or("-"), name, endpoint, credential));
        };
        view.show();
    }

    // Sends an unmodified, unrepeated Return and tells whether the view took it. The key does not
    // pass through the focused widget, so the confirm button is not pressed by it.
    bool pressReturn()
    {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        return view.handleKey(event);
    }

    // The provider comes first because the view is constructed with it and must not outlive it.
    // The event list exists by the time the constructor body binds the callbacks.
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    SourceManagementView view{appearance};
    std::vector<QString> events;
};

TEST_F(SourceManagementViewTest, WithoutConnectionsOnlyTheAddButtonAndTheEmptyTextShow)
{
    EXPECT_EQ(view.size(), QSize(250, 132));
    EXPECT_EQ(view.headingLabel()->text(), QStringLiteral("管理音源"));
    EXPECT_TRUE(view.emptyLabel()->isVisible());
    EXPECT_EQ(view.emptyLabel()->text(), QStringLiteral("尚未添加音源"));
    EXPECT_TRUE(view.addButton()->isVisible());
    EXPECT_EQ(view.headingLabel()->geometry(), QRect(14, 7, 200, 17));
    EXPECT_EQ(view.addButton()->geometry(), QRect(216, 6, 22, 22));
    EXPECT_FALSE(view.confirmButton()->isVisible());
    EXPECT_FALSE(view.cancelButton()->isVisible());
    // The list reaches down to 31 + 91 = 122 here. While a deletion is asked about it gives up 34
    // of that height to the notice line.
    EXPECT_EQ(view.scrollArea()->geometry(), QRect(8, 31, 234, 91));
    EXPECT_FALSE(pressReturn()) << "Return on the list is left alone";
}

TEST_F(SourceManagementViewTest, ADeletionAsksWithTheTitleAndWhetherPlaybackStops)
{
    // The entry in use gets the longer question, since deleting it also stops playback; the other
    // gets the plain one.
    const struct {
        SourceListEntry entry;
        QString prompt;
    } cases[] = {
        {active, QStringLiteral("删除“甲”并停止播放？")},
        {other, QStringLiteral("删除“b.example:8443”？")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt.toStdString());
        view.update({active, other});
        // The second case would otherwise start on the first one's question, because both use the
        // same view.
        view.returnToList();
        view.requestDelete(c.entry.id);
        EXPECT_EQ(view.page(), (SourceManagementView::Page{Kind::deleting, c.entry.id}));
        EXPECT_EQ(view.noticeLabel()->text(), c.prompt);
        EXPECT_EQ(view.noticeLabel()->geometry(), QRect(14, 91, 222, 14));
        // 31 + 57 = 88, so the shortened list ends 3 above the notice line at 91.
        EXPECT_EQ(view.scrollArea()->height(), 57);
        const auto& rows = view.rows();
        ASSERT_EQ(rows.size(), 2u);
        // Rows stand in the order of the list passed in: the entry in use is row 0, the other row
        // 1. The doomed row hides its own actions and its neighbour keeps them.
        const std::size_t doomed = c.entry.id == active.id ? 0 : 1;
        EXPECT_FALSE(rows[doomed].pencil->isVisible());
        EXPECT_FALSE(rows[doomed].minus->isVisible());
        EXPECT_TRUE(rows[1 - doomed].pencil->isVisible());
    }
    // The page still asks about the second case's entry, which is why the submit further down
    // names B.
    events.clear();
    EXPECT_TRUE(pressReturn());
    EXPECT_EQ(events, std::vector<QString>{QStringLiteral("done")}) << "Return without the confirm focused closes";
    // Return only reported "done" and this callback leaves the page alone, so the question still
    // stands. Deleting takes an explicit submit; Return by itself does not confirm it.
    view.submit();
    EXPECT_EQ(events.back(), QStringLiteral("delete B"));

    // Escape and the cancel button leave the question as Return does; a held
    // Return and other keys are left alone.
    events.clear();
    // The last argument marks an auto-repeat. A Return held from an earlier step thus does not
    // close the question.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    EXPECT_FALSE(view.handleKey(held));
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, QStringLiteral("d"));
    EXPECT_FALSE(view.handleKey(letter));
    EXPECT_TRUE(events.empty());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(view.handleKey(escape));
    EXPECT_EQ(events, std::vector<QString>{QStringLiteral("done")});
    view.cancelButton()->click();
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("done"), QStringLiteral("done")}));

    // The new list no longer holds B. A page that kept its id would ask about an entry that does
    // not exist, so the view falls back to the list.
    view.update({active});
    EXPECT_EQ(view.page().kind, Kind::list) << "the entry under deletion went away";
}

TEST_F(SourceManagementViewTest, EditingFillsTheFormAndSavesWhatWasTyped)
{
    view.update({active, other});
    // The token is handed over separately, as the list entries carry none; name and address are
    // filled in from the entry with this id.
    view.beginEditing(other.id, QStringLiteral("token"));
    EXPECT_EQ(view.page(), (SourceManagementView::Page{Kind::editing, other.id}));
    EXPECT_EQ(view.nameField()->text(), QStringLiteral("b.example:8443"));
    EXPECT_EQ(view.endpointField()->text(), other.endpoint);
    EXPECT_EQ(view.credentialField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(view.scrollArea()->isVisible());
    EXPECT_TRUE(view.confirmButton()->isVisible());
    // Changing one field shows that the save takes the typed name and leaves the address and token
    // as they were filled in.
    view.nameField()->setText(QStringLiteral("乙"));
    EXPECT_TRUE(pressReturn());
    EXPECT_EQ(events.back(), QStringLiteral("save B 乙 https://b.example:8443 token"));

    // Leaving must empty the token, or it would still be in the field when the form opens for
    // another source.
    view.returnToList();
    EXPECT_TRUE(view.credentialField()->text().isEmpty()) << "leaving the form empties the token";
    view.beginAdd();
    view.submit();
    // The id becomes "-" and the three empty texts leave just the three spaces between the
    // placeholders. The view does not check the input; that is left to the receiver of the
    // callback.
    EXPECT_EQ(events.back(), QStringLiteral("save -   ")) << "an empty form is passed on as it is";
}

// What a screen reader says for each button and field of the page, beside
// the symbol the button shows.
TEST_F(SourceManagementViewTest, EachButtonAndFieldOfThePageIsNamedForAssistiveTechnology)
{
    view.beginAdd();
    struct Named {
        QWidget* widget;
        QString symbol;
        QString name;
    };
    const Named named[] = {
        {view.addButton(), QStringLiteral("＋"), QStringLiteral("新增音源")},
        {view.confirmButton(), QStringLiteral("✓"), QStringLiteral("确认")},
        {view.cancelButton(), QStringLiteral("✕"), QStringLiteral("取消")},
        {view.nameField(), QString(), QStringLiteral("名称")},
        {view.endpointField(), QString(), QStringLiteral("地址")},
        {view.credentialField(), QString(), QStringLiteral("凭证")},
    };
    for (const Named& each : named) {
        SCOPED_TRACE(each.name.toStdString());
        EXPECT_EQ(each.widget->accessibleName(), each.name);
        // The cast gives null for the line edits, so the symbol is compared for the buttons alone
        // and stays empty in the table for the fields.
        if (auto* button = qobject_cast<QPushButton*>(each.widget)) {
            EXPECT_EQ(button->text(), each.symbol);
        }
    }
}

// Each text of the page in its own type size and weight, as drawn at the
// screen's DPI.
TEST_F(SourceManagementViewTest, EachTextOfThePageHasItsOwnTypeSize)
{
    view.update({active});
    // Looks a label up by its object name inside the first row's button. It gives null when there
    // is no such label, so the loop below asserts on the pointer before it reads the font.
    const auto rowLabel = [this](const char* name) {
        return view.rows().at(0).pick->findChild<QLabel*>(QString::fromLatin1(name));
    };
    const struct {
        const char* name;
        const QWidget* widget;
        double pixels;
        QFont::Weight weight;
    } texts[] = {
        {"heading", view.headingLabel(), 11, QFont::DemiBold}, {"notice", view.noticeLabel(), 9, QFont::Normal},
        {"empty list", view.emptyLabel(), 10, QFont::Normal},  {"name field", view.nameField(), 10, QFont::Normal},
        {"row name", rowLabel("name"), 10.5, QFont::Medium},   {"row address", rowLabel("address"), 8, QFont::Normal},
        {"row mark", rowLabel("active"), 11, QFont::DemiBold},
    };
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    for (const auto& text : texts) {
        SCOPED_TRACE(text.name);
        ASSERT_NE(text.widget, nullptr);
        // Point sizes can be fractions, which 10.5 pixels needs: at 96 DPI that is 7.875 points,
        // and 7.875 * 96 / 72 is 10.5. The tolerance covers the rounding of the division.
        EXPECT_NEAR(text.widget->font().pointSizeF() * dpi / 72, text.pixels, 1e-9);
        EXPECT_EQ(text.widget->font().weight(), text.weight);
    }
}

TEST_F(SourceManagementViewTest, RowsNameTheirConnectionsAndOfferTheirActionsOnlyWhenIdle)
{
    view.update({active, other});
    const auto& rows = view.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].pick->accessibleName(), QStringLiteral("甲，使用中"));
    EXPECT_EQ(rows[1].pick->accessibleName(), QStringLiteral("b.example:8443"));
    // The row's button is 35 high, so 37 leaves 2 between this row and the one above it.
    EXPECT_EQ(rows[1].row->geometry().top(), 37);
    EXPECT_EQ(view.addButton()->text(), QStringLiteral("＋"));
    // Each row shows its name and its address without the scheme; the dot
    // marks the connection in use alone; a pencil edits the row and a minus
    // deletes it, each named for the row.
    struct Shown {
        QString name;
        QString address;
        bool marked;
        QString edit;
        QString remove;
    };
    const Shown shown[] = {{QStringLiteral("甲"), QStringLiteral("a.example"), true, QStringLiteral("编辑音源：甲"),
                            QStringLiteral("删除音源：甲")},
                           {QStringLiteral("b.example:8443"), QStringLiteral("b.example:8443"), false,
                            QStringLiteral("编辑音源：b.example:8443"), QStringLiteral("删除音源：b.example:8443")}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto label = [&](const char* name) {
            return rows[i].pick->findChild<QLabel*>(QString::fromLatin1(name));
        };
        // Row 0 is the one that tells name and address apart, since both texts are equal in row 1.
        // There the port stays in the address and only the scheme is dropped.
        EXPECT_EQ(label("name")->text(), shown[i].name);
        EXPECT_EQ(label("address")->text(), shown[i].address);
        EXPECT_EQ(label("active")->text(), QStringLiteral("•"));
        // The dot is present in both rows and merely hidden in the idle one. Asking relative to
        // the row's button ignores whether anything further out is hidden.
        EXPECT_EQ(label("active")->isVisibleTo(rows[i].pick), shown[i].marked);
        EXPECT_EQ(rows[i].pencil->text(), QStringLiteral("✎"));
        EXPECT_EQ(rows[i].pencil->accessibleName(), shown[i].edit);
        EXPECT_EQ(rows[i].minus->text(), QStringLiteral("−"));
        EXPECT_EQ(rows[i].minus->accessibleName(), shown[i].remove);
        // The pencil and the minus stand side by side at the row's end, one
        // size, on one line.
        EXPECT_EQ(rows[i].pick->geometry(), QRect(0, 0, 185, 35));
        // The button ends at 185, the pencil spans 190 to 210 and the minus 211 to 231, so the
        // three never overlap and a click reaches one of them.
        EXPECT_EQ(rows[i].pencil->geometry(), QRect(190, 6, 20, 22));
        EXPECT_EQ(rows[i].minus->geometry(), QRect(211, 6, 20, 22));
        for (const QPushButton* button : {rows[i].pick, rows[i].pencil, rows[i].minus}) {
            EXPECT_TRUE(button->isEnabled()) << button->accessibleName().toStdString();
        }
    }
    // Clicks in two different rows show that each control reports its own row's id. The exact list
    // also shows that the pencil does not activate the row it stands in.
    rows[1].pick->click();
    rows[0].pencil->click();
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("activate B"), QStringLiteral("edit A")}));

    // A plain field: setting it changes nothing on screen until render() runs.
    view.isBusy = true;
    view.render();
    EXPECT_TRUE(view.cancelButton()->isVisible()) << "cancel stops the attempt while busy";
    for (const auto& row : view.rows()) {
        EXPECT_FALSE(row.pick->isEnabled());
        EXPECT_FALSE(row.pencil->isEnabled());
        EXPECT_FALSE(row.minus->isEnabled());
    }
    // Both calls must leave the page alone while busy. If either got through, the page would be a
    // form or a question instead of the list.
    view.beginAdd();
    view.requestDelete(active.id);
    EXPECT_EQ(view.page().kind, Kind::list) << "no page change while busy";
}

} // namespace
} // namespace ferrotune

namespace ferrotune {
namespace {

// The colour at a point of a widget as drawn offscreen.
QColor pixelOf(QWidget* widget, QPoint point)
{
    // Grabbing draws the widget with its children. The point counts image pixels, which match
    // widget coordinates at a device pixel ratio of 1.
    return widget->grab().toImage().pixelColor(point);
}

TEST_F(SourceManagementViewTest, TheInputGroupDrawsTwoSeparatorsAndButtonsDarkenWhilePressed)
{
    view.update({active, other});
    view.beginAdd();
    QWidget* group = view.findChild<QWidget*>(QStringLiteral("inputGroup"));
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(group->isVisible());
    // The middle column crosses both separators. The samples at 11 and 33 lie halfway through the
    // first two 22-high lines, and 22 and 44 are the borders between lines.
    const int x = group->width() / 2;
    const QColor surface = pixelOf(group, {x, 11});
    EXPECT_EQ(pixelOf(group, {x, 33}), surface);
    EXPECT_NE(pixelOf(group, {x, 22}), surface) << "first separator";
    EXPECT_NE(pixelOf(group, {x, 44}), surface) << "second separator";
    // At x 5 the sample is within the 10 left free at the side, so the separator's height shows
    // the same colour as the surface above it.
    EXPECT_EQ(pixelOf(group, {5, 22}), pixelOf(group, {5, 11})) << "the separators keep 10 from the sides";

    for (QPushButton* button : {view.confirmButton(), view.cancelButton()}) {
        SCOPED_TRACE(button->accessibleName().toStdString());
        ASSERT_TRUE(button->isVisible());
        // Near the left edge and at half height, to sample the fill and not the symbol in the
        // middle.
        const QPoint inside(4, button->height() / 2);
        const QColor up = pixelOf(button, inside);
        // Changes the drawn state without a click, so no callback runs. It is undone before the
        // comparison, which leaves the button as it was even if that fails.
        button->setDown(true);
        const QColor down = pixelOf(button, inside);
        button->setDown(false);
        EXPECT_LT(down.lightness(), up.lightness()) << "pressed fill is darker";
    }
}

// The colour a widget writes its text in, as #aarrggbb.
QString textColorOf(QWidget* widget)
{
    // Labels and buttons write in different palette roles. Asking the widget for its own role lets
    // one helper serve both, and polishing first makes sure style sheet colours are in the
    // palette.
    widget->ensurePolished();
    return widget->palette().color(widget->foregroundRole()).name(QColor::HexArgb);
}

// The widget alone on a transparent image: what it fills itself.
QImage renderAlone(QWidget* widget)
{
    // A new QImage holds undefined pixels, so it is cleared first. Leaving out the window
    // background flag keeps Qt from filling behind the widget: a pixel that is still transparent
    // was painted by neither the widget nor its children.
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Allows for the rounding when a translucent colour is stored with its channels multiplied by
// alpha and converted back: red 120 passes against 123 but not against 124. Alpha is held tighter,
// as it reveals a double fill: alpha 25 painted over itself gives about 48.
bool nearColor(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3 && std::abs(a.alpha() - b.alpha()) <= 2;
}

// The Qt palette stays light throughout, as when the desktop's dark scheme
// overrides it: the rows must take the look's colours, not the palette's.
TEST_F(SourceManagementViewTest, RowsTakeTheColoursOfTheLookAndFollowItsChanges)
{
    // Rows and question are set up once, before the loop, so each change of look has to recolour
    // widgets that already exist.
    view.update({active, other});
    view.requestDelete(other.id);
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        appearance.setAppearanceOverride(look);
        const QString primary = DesignTokens::Color::styleName(DesignTokens::Color::textPrimary(), look);
        const QString secondary = DesignTokens::Color::styleName(DesignTokens::Color::textSecondary(), look);
        const auto& rows = view.rows();
        ASSERT_EQ(rows.size(), 2u);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.pick->objectName().toStdString());
            const auto label = [&](const char* name) {
                return row.pick->findChild<QLabel*>(QString::fromLatin1(name));
            };
            EXPECT_EQ(textColorOf(label("name")), primary);
            EXPECT_EQ(textColorOf(label("active")), primary);
            EXPECT_EQ(textColorOf(label("address")), secondary);
            EXPECT_EQ(textColorOf(row.pencil), secondary);
            EXPECT_EQ(textColorOf(row.minus), secondary);
        }
        // The row under deletion lies once on the selection surface, also
        // behind its labels; the other row is not filled.
        const QColor selection = DesignTokens::Color::resolved(DesignTokens::Color::selectionSurface(), look);
        QLabel* name = rows[1].pick->findChild<QLabel*>(QStringLiteral("name"));
        const QImage pending = renderAlone(rows[1].row);
        // The points lie 46 from the right edge, near the lower left corner and just inside the
        // right end of the name label. The label's position serves as a point in the row because
        // the row's button starts at the row's 0, 0. A label with a fill of its own would give a
        // different colour at the last point.
        for (const QPoint point :
             {QPoint(rows[1].row->width() - 46, 17), QPoint(8, 30), name->geometry().topRight() + QPoint(-2, 6)}) {
            EXPECT_TRUE(nearColor(pending.pixelColor(point), selection))
                << point.x() << "," << point.y() << ": "
                << pending.pixelColor(point).name(QColor::HexArgb).toStdString();
        }
        // Alpha 0 at the same place in the idle row shows that the fill comes from the deletion
        // and is not part of every row.
        EXPECT_EQ(renderAlone(rows[0].row).pixelColor(rows[0].row->width() - 46, 17).alpha(), 0);

        // The deletion's question is in the secondary colour; an error in
        // the notice line is in the error colour.
        EXPECT_EQ(textColorOf(view.noticeLabel()), secondary);
        // Error flag and notice are plain fields that take effect with render(). While they are
        // set, the notice line uses the error colour although the deletion is still pending.
        view.errorVisible = true;
        view.notice = QStringLiteral("连接失败");
        view.render();
        EXPECT_EQ(textColorOf(view.noticeLabel()), DesignTokens::Color::error().name(QColor::HexArgb));
        // Taken back so that the next look starts with the deletion's question in the secondary
        // colour again.
        view.errorVisible = false;
        view.notice.clear();
        view.render();
    }
}

TEST_F(SourceManagementViewTest, LongTextIsCutWithAnEllipsisAndTheNoticeTooltipIsPlainText)
{
    const QString longTitle = QStringLiteral("一个名字很长很长很长很长很长很长很长很长很长很长很长的音源");
    // Both its title and its address are too long for their labels, so each has to be cut on its
    // own.
    const SourceListEntry wide{QStringLiteral("L"), longTitle,
                               QStringLiteral("https://a-very-long-host-name.example/library/of/songs"), false};
    const SourceListEntry marked{QStringLiteral("M"), QStringLiteral("<b>x</b>"), QStringLiteral("https://m.example"),
                                 false};
    view.update({wide, marked});

    const auto& rows = view.rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const char* name : {"name", "address"}) {
        SCOPED_TRACE(name);
        const QLabel* label = rows[0].pick->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
        // Measured in the label's own font, so the test holds whatever font the system supplies.
        // The ellipsis alone would not prove that the text was cut far enough.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    }

    view.requestDelete(wide.id);
    const QString prompt = QStringLiteral("删除“") + longTitle + QStringLiteral("”？");
    const QString shown = view.noticeLabel()->text();
    // The cut has to fall inside the title. Cutting at the end would lose the closing quote and
    // the question mark, and with them the sign that this is a question.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("删除“一")) && shown.endsWith(QStringLiteral("”？")) &&
                shown.contains(QChar(0x2026)))
        << "cut in the middle: " << shown.toStdString();
    EXPECT_LE(view.noticeLabel()->fontMetrics().horizontalAdvance(shown), view.noticeLabel()->width());

    view.returnToList();
    // This title looks like markup, so a tooltip that took it literally as rich text would lose
    // the tags.
    view.requestDelete(marked.id);
    const QString tip = view.noticeLabel()->toolTip();
    // A tooltip is rendered as rich text when it looks like it.
    QTextDocument rendered;
    // Follows the choice QToolTip makes between rich and plain text. Whichever way the tip is
    // read, the user must see the title with its tags; an unescaped one would come out as a bare x
    // between the quotes.
    if (Qt::mightBeRichText(tip)) {
        rendered.setHtml(tip);
    } else {
        rendered.setPlainText(tip);
    }
    EXPECT_EQ(rendered.toPlainText(), QStringLiteral("删除“<b>x</b>”？"));
}

} // namespace
} // namespace ferrotune
