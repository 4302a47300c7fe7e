/*
 * Draws the page that lists stored connections and turns clicks and keys into callbacks, leaving
 * every decision about stored data to whoever set them. What is shown follows from page_,
 * entries_, notice and the two public flags. A change to them reaches the screen through render(),
 * which rebuilds the rows, then colours them, then lays them out. Page changes go through
 * changePage() or returnToList(), which empty the form first. Code that writes notice, isBusy or
 * errorVisible from outside has to call render() afterwards for the change to show.
 */
#include <app/views/sources/SourceManagementView.h>

#include <app/texts/SourceTexts.h>
#include <app/views/sources/SourceImportFields.h>
#include <app/views/widgets/DesignTokens.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace ferrotune {
namespace {

namespace t = texts::sources;
namespace c = DesignTokens::Color;
using Kind = SourceManagementView::Page::Kind;

// Keeps the alpha channel in the name, as "#AARRGGBB", so that the translucent fills built below
// stay translucent in a style sheet.
QString colorName(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

// The text a label shows in full when its width allows; layoutPage() cuts
// it to the width with an ellipsis.
constexpr const char* fullTextProperty = "fullText";

QLabel* makeLabel(const QString& text, double pixels, QFont::Weight weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // The full text is kept beside the shown one because fitText() overwrites the latter. Whoever
    // changes a label's text later must set this property too, or the next layout brings the old
    // text back.
    label->setProperty(fullTextProperty, text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(DesignTokens::Font::system(pixels, weight));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// Shows the label's full text cut to its width, the ellipsis where mode says.
void fitText(QLabel* label, Qt::TextElideMode mode)
{
    // Cutting starts from the stored text, not from label->text(), so a label that was once too
    // narrow gets its lost characters back when it grows.
    const QString full = label->property(fullTextProperty).toString();
    label->setText(label->fontMetrics().elidedText(full, mode, std::max(0, label->width())));
}

// A tooltip that shows the text as typed: a title such as "<b>x</b>" is not
// taken for markup.
QString plainToolTip(const QString& text)
{
    // Text that Qt would show as plain anyway is passed through. Only text it might take for
    // markup is escaped and wrapped, so "<b>x</b>" becomes "&lt;b&gt;x&lt;/b&gt;" inside a
    // paragraph that also keeps its spaces.
    if (text.isEmpty() || !Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

// The fill of a button's surface while it is pressed: 12% toward black, or
// the selection surface when the surface is fully transparent.
QColor pressedFill(const QColor& surface, const QColor& selection)
{
    // Darkening a fully transparent colour would leave it invisible, and the press would give no
    // feedback.
    if (surface.alpha() == 0) {
        return selection;
    }
    QColor pressed = surface;
    // Scales the three colour channels and leaves alpha alone: a channel at 1.0 becomes 0.88,
    // while a fill at 12% opacity stays at 12%.
    pressed.setRgbF(surface.redF() * 0.88f, surface.greenF() * 0.88f, surface.blueF() * 0.88f, surface.alphaF());
    return pressed;
}

// The style of the confirm and cancel buttons: a rounded surface that
// darkens while pressed.
QString actionButtonStyle(const QString& text, const QColor& surface, const QColor& selection)
{
    // The text colour arrives as a finished style sheet name, whereas the surfaces are QColor
    // values because pressedFill() has to calculate with them.
    return QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 6px; }"
                          " QPushButton:pressed { background: %3; }")
        .arg(text, colorName(surface), colorName(pressedFill(surface, selection)));
}

// The style of a borderless symbol button tinted in the given colour.
QString symbolButtonStyle(const QString& tint)
{
    return QStringLiteral("QPushButton { color: %1; border: none; }").arg(tint);
}

// A borderless button showing one symbol.
QPushButton* makeSymbolButton(const QString& symbol, const QString& accessibleName, QWidget* parent)
{
    auto* button = new QPushButton(symbol, parent);
    button->setFlat(true);
    button->setFont(DesignTokens::Font::system(9, QFont::Medium));
    button->setAccessibleName(accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The address line of a row: host, ":port" when given, the path unless "/".
QString addressText(const QString& endpoint)
{
    // With host "h", port 8443 and path "/api" the result is "h:8443/api"; a path of just "/" is
    // dropped. An endpoint that does not parse in strict mode is shown exactly as stored.
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid()) {
        return endpoint;
    }
    QString text = url.host().isEmpty() ? endpoint : url.host();
    // QUrl reports -1 when the endpoint names no port, so a default port is not invented here.
    if (url.port() >= 0) {
        text += QLatin1Char(':') + QString::number(url.port());
    }
    if (!url.path().isEmpty() && url.path() != QStringLiteral("/")) {
        text += url.path();
    }
    return text;
}

// A row in the colours of the look: name and active marker in the primary
// text colour, the address and the pencil and minus buttons in the
// secondary one, and the selection surface behind the row under deletion.
void applyRowColors(const SourceManagementView::RowWidgets& row, bool pending, Appearance look)
{
    const QString primary = QStringLiteral("color: %1;").arg(c::styleName(c::textPrimary(), look));
    const QString secondary = c::styleName(c::textSecondary(), look);
    // The labels are found by the object names that rebuildRows() gives them, and the result is
    // used without a null check. Renaming one there means renaming it here and in layoutPage().
    row.pick->findChild<QLabel*>(QStringLiteral("name"))->setStyleSheet(primary);
    row.pick->findChild<QLabel*>(QStringLiteral("active"))->setStyleSheet(primary);
    row.pick->findChild<QLabel*>(QStringLiteral("address"))->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
    row.pencil->setStyleSheet(symbolButtonStyle(secondary));
    row.minus->setStyleSheet(symbolButtonStyle(secondary));
    // Only the row itself: a rule without a selector would also fill the
    // pick button and each label again on top of the row.
    row.row->setStyleSheet(pending ? QStringLiteral("#sourceRow { background: %1; border-radius: 6px; }")
                                         .arg(c::styleName(c::selectionSurface(), look))
                                   : QString());
}

} // namespace

// Creation order matters: sibling widgets stack in the order they are made, so inputGroup_ comes
// before the fields and their labels and lies behind them as their background. The pointers that
// start as null are all filled before render() runs at the end, since render() uses them without
// checks.
SourceManagementView::SourceManagementView(AppearanceProvider& appearance, QWidget* parent)
    : SourceFormPageView(parent),
      appearance_(appearance),
      heading_(makeLabel(t::managementTitle(), 11, QFont::DemiBold, this)),
      add_(makeSymbolButton(QStringLiteral("＋"), t::addSource(), this)),
      confirm_(nullptr),
      cancel_(nullptr),
      inputGroup_(nullptr),
      fieldLabels_{},
      name_(nullptr),
      endpoint_(nullptr),
      credential_(nullptr),
      noticeLabel_(nullptr),
      empty_(nullptr),
      scroll_(new QScrollArea(this)),
      document_(new QWidget)
{
    // The size has to be set before render(), because layoutPage() derives its positions from
    // width().
    resize(pageWidth, pageHeight);
    setAccessibleName(t::managementTitle());
    setFocusPolicy(Qt::StrongFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area must not stretch its content; layoutPage() sets the size of document_ itself
    // from the number of rows.
    scroll_->setWidgetResizable(false);
    // Hands document_, created without a parent, over to the scroll area, which deletes it from
    // then on.
    scroll_->setWidget(document_);
    scroll_->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() switches this property on, so it can only be switched off after
    // that call. Otherwise the list would paint its own background over the page.
    document_->setAutoFillBackground(false);

    inputGroup_ = new QWidget(this);
    inputGroup_->setObjectName(QStringLiteral("inputGroup"));
    for (QWidget*& separator : separators_) {
        // As children of inputGroup_ the separators are hidden and shown with it, and the
        // "#separator" rule in its style sheet reaches them.
        separator = new QWidget(inputGroup_);
        separator->setObjectName(QStringLiteral("separator"));
    }
    name_ = new SourceAddressField(this);
    endpoint_ = new SourceAddressField(this);
    credential_ = new SourceCredentialField(this);
    const QString labels[3] = {t::nameLabel(), t::endpointLabel(), t::credentialLabel()};
    QLineEdit* fields[3] = {name_, endpoint_, credential_};
    for (int i = 0; i < 3; ++i) {
        fields[i]->setFont(DesignTokens::Font::system(10));
        fields[i]->setFrame(false);
        fields[i]->setAccessibleName(labels[i]);
        // Lets eventFilter() see when a field takes the focus, which is how focusedField_ is kept.
        fields[i]->installEventFilter(this);
    }
    noticeLabel_ = makeLabel(QString(), 9, QFont::Normal, this);
    noticeLabel_->setWordWrap(false);
    empty_ = makeLabel(t::noSources(), 10, QFont::Normal, this);
    empty_->setAlignment(Qt::AlignCenter);
    confirm_ = makeSymbolButton(QStringLiteral("✓"), t::confirm(), this);
    cancel_ = makeSymbolButton(QStringLiteral("✕"), t::cancel(), this);
    for (int i = 0; i < 3; ++i) {
        fieldLabels_[i] = makeLabel(labels[i], 8.5, QFont::Normal, this);
    }
    // Each call continues the chain from the widget the previous one ended on, so the four calls
    // must stay in this order: name, endpoint, credential, confirm, cancel.
    setTabOrder(name_, endpoint_);
    setTabOrder(endpoint_, credential_);
    setTabOrder(credential_, confirm_);
    setTabOrder(confirm_, cancel_);

    connect(add_, &QPushButton::clicked, this, [this] { beginAdd(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { submit(); });
    // Cancel changes nothing by itself. It reports through onDone even while busy, and the page
    // changes when the receiver calls back, for example with returnToList().
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onDone) {
            onDone();
        }
    });
    // A change of look needs new colours but no new rows, so the scroll position and the focus are
    // left as they are.
    connect(&appearance_, &AppearanceProvider::appearanceChanged, this, [this] { applyColors(); });
    render();
}

SourceManagementView::~SourceManagementView() = default;

// The pointer leads into entries_ and is good only until update() replaces that vector. It is null
// for an unknown id, which callers use as their test for existence.
const SourceListEntry* SourceManagementView::entry(const QString& id) const
{
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.id == id; });
    return found == entries_.end() ? nullptr : &*found;
}

void SourceManagementView::update(std::vector<SourceListEntry> entries)
{
    entries_ = std::move(entries);
    // The entry under deletion has disappeared, so there is nothing left to confirm.
    // returnToList() also ends the busy state and renders, hence the early return. On the other
    // pages the new entries are simply drawn, and the texts in an open form stay untouched.
    if (page_.kind == Kind::deleting && !entry(page_.id)) {
        returnToList();
        return;
    }
    render();
}

void SourceManagementView::render()
{
    // The offset is read before rebuildRows() destroys the rows and is put back by layoutPage().
    // An offset that is already waiting is kept.
    if (!pendingScrollOffset_) {
        pendingScrollOffset_ = scroll_->verticalScrollBar()->value();
    }
    const bool form = page_.isForm();
    heading_->setText(t::managementTitle());
    add_->setVisible(page_.kind == Kind::list);
    add_->setEnabled(!isBusy);
    scroll_->setVisible(!form);
    empty_->setVisible(!form && entries_.empty());
    for (QWidget* widget : {static_cast<QWidget*>(inputGroup_), static_cast<QWidget*>(name_),
                            static_cast<QWidget*>(endpoint_), static_cast<QWidget*>(credential_)}) {
        widget->setVisible(form);
    }
    for (QLabel* label : fieldLabels_) {
        label->setVisible(form);
    }
    for (QLineEdit* field : {static_cast<QLineEdit*>(name_), static_cast<QLineEdit*>(endpoint_),
                             static_cast<QLineEdit*>(credential_)}) {
        field->setEnabled(!isBusy);
    }
    confirm_->setVisible(page_.kind != Kind::list);
    confirm_->setEnabled(!isBusy);
    // Cancel is the one button that is never disabled here, and while busy it appears on the list
    // page too, so that a running attempt can be abandoned from there.
    cancel_->setVisible(page_.kind != Kind::list || isBusy);
    // The question is filled in only when the notice is empty, so an error message written after a
    // failed deletion is not replaced by the prompt. changePage() empties the notice, which makes
    // each new deletion start with its own question.
    if (page_.kind == Kind::deleting && notice.isEmpty()) {
        if (const SourceListEntry* doomed = entry(page_.id)) {
            notice = t::deletePrompt(doomed->title, doomed->active);
        }
    }
    // The property must be set before layoutPage(), which cuts the visible text from it. The
    // tooltip carries the uncut message.
    noticeLabel_->setProperty(fullTextProperty, notice);
    noticeLabel_->setText(notice);
    noticeLabel_->setToolTip(plainToolTip(notice));
    // Rows come first because the next two calls walk rows_ and would otherwise style and place
    // widgets that are about to be deleted.
    rebuildRows();
    applyColors();
    layoutPage();
}

void SourceManagementView::rebuildRows()
{
    // Deleting a row widget deletes the buttons and labels inside it, since they are its children.
    // All pointers held in rows_ dangle from here until the list is cleared.
    for (const RowWidgets& row : rows_) {
        delete row.row;
    }
    rows_.clear();
    // Rows react only on the idle list page. During a deletion they stay visible but cannot be
    // used, so the id in page_ cannot be swapped for another by a click.
    const bool enabled = !isBusy && page_.kind == Kind::list;
    for (const SourceListEntry& e : entries_) {
        const bool pending = page_.kind == Kind::deleting && page_.id == e.id;
        RowWidgets row;
        row.row = new QWidget(document_);
        row.row->setObjectName(QStringLiteral("sourceRow"));
        row.pick = new QPushButton(row.row);
        row.pick->setFlat(true);
        // The entry's id travels as the object name of its pick button. applyColors() and
        // layoutPage() compare against it to find the row under deletion.
        row.pick->setObjectName(e.id);
        row.pick->setAccessibleName(e.active ? e.title + t::activeSuffix() : e.title);
        auto* name = makeLabel(e.title, 10.5, QFont::Medium, row.pick);
        // A provisional place with no width; layoutPage() gives the label its real width before
        // the text is fitted.
        name->setGeometry(18, 2, 0, 15);
        name->setObjectName(QStringLiteral("name"));
        auto* address = makeLabel(addressText(e.endpoint), 8, QFont::Normal, row.pick);
        address->setObjectName(QStringLiteral("address"));
        auto* active = makeLabel(QStringLiteral("•"), 11, QFont::DemiBold, row.pick);
        active->setObjectName(QStringLiteral("active"));
        // An explicit hide outlasts row.row->show() below, so inactive rows keep the marker
        // hidden. The pencil and minus buttons of the row under deletion rely on the same
        // behaviour.
        active->setVisible(e.active);
        for (QLabel* label : {name, address, active}) {
            // The labels cover much of the pick button. Without this attribute they would be the
            // widgets under the pointer, not the button.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        row.pencil = makeSymbolButton(QStringLiteral("✎"), t::editSource(e.title), row.row);
        row.minus = makeSymbolButton(QStringLiteral("−"), t::deleteSource(e.title), row.row);
        row.pencil->setVisible(!pending);
        row.minus->setVisible(!pending);
        for (QPushButton* button : {row.pick, row.pencil, row.minus}) {
            button->setEnabled(enabled);
        }
        // The handlers outlive this loop, and e refers into entries_, which update() may replace,
        // so they capture a copy of the id.
        const QString id = e.id;
        connect(row.pick, &QPushButton::clicked, this, [this, id] { select(id); });
        connect(row.pencil, &QPushButton::clicked, this, [this, id] {
            if (onEdit) {
                onEdit(id);
            }
        });
        connect(row.minus, &QPushButton::clicked, this, [this, id] { requestDelete(id); });
        // A widget added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        row.row->show();
        rows_.push_back(row);
    }
}

void SourceManagementView::resizeEvent(QResizeEvent* event)
{
    SourceFormPageView::resizeEvent(event);
    layoutPage();
}

// Places everything on a fixed pixel grid in which only the widths follow the page. It runs after
// each render() and each resize, so it must give the same result when repeated with nothing
// changed.
void SourceManagementView::layoutPage()
{
    const int w = width();
    heading_->setGeometry(14, 7, w - 50, 17);
    add_->setGeometry(w - 34, 6, 22, 22);
    // The list starts at y = 31 and ends above whatever lies below it. The full list reaches 122,
    // a list with a notice 107 with the notice at 111, and a deletion 88 with its question at 91.
    int scrollHeight = 91;
    if (page_.kind == Kind::deleting) {
        scrollHeight = 57;
    } else if (page_.isForm() || !notice.isEmpty()) {
        scrollHeight = 76;
    }
    scroll_->setGeometry(8, 31, w - 16, scrollHeight);
    const int count = static_cast<int>(rows_.size());
    const int visible = scroll_->viewport()->height();
    const int documentWidth = scroll_->viewport()->width();
    // A row is 35 high with a gap of 2, and the last row needs no gap: three rows take 37 * 3 - 2
    // = 109. With fewer rows the document still fills the viewport.
    document_->resize(documentWidth, std::max(visible, count > 0 ? 37 * count - 2 : 0));
    for (int i = 0; i < count; ++i) {
        const RowWidgets& row = rows_[static_cast<std::size_t>(i)];
        row.row->setGeometry(0, 37 * i, documentWidth, 35);
        const int rw = documentWidth;
        // Leaves 49 pixels on the right for the two symbol buttons, so a press on them does not
        // count as a pick. The pencil starts 44 pixels from the edge and the minus 23.
        row.pick->setGeometry(0, 0, rw - 49, 35);
        const int pw = row.pick->width();
        row.pick->findChild<QLabel*>(QStringLiteral("name"))->setGeometry(18, 2, pw - 20, 15);
        row.pick->findChild<QLabel*>(QStringLiteral("address"))->setGeometry(18, 18, pw - 20, 12);
        row.pick->findChild<QLabel*>(QStringLiteral("active"))->setGeometry(5, 2, 10, 15);
        // Fitting measures against the label's current width and therefore has to follow the
        // setGeometry() calls.
        for (auto* label : row.pick->findChildren<QLabel*>()) {
            fitText(label, Qt::ElideRight);
        }
        row.pencil->setGeometry(rw - 44, 6, 20, 22);
        row.minus->setGeometry(rw - 23, 6, 20, 22);
    }
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Restores the offset saved by render(), or keeps the bar's value on a plain resize. It is
    // limited to what the new content allows: with three rows in a 91 pixel viewport the most is
    // 109 - 91 = 18, so an offset of 30 becomes 18.
    bar->setValue(std::clamp(pendingScrollOffset_.value_or(bar->value()), 0, std::max(0, document_->height() - visible)));
    // Comes after the offset is restored, so the list moves only as far as needed to bring the row
    // into the shorter viewport. An id that matches no row has no effect.
    if (revealRowID_) {
        for (const RowWidgets& row : rows_) {
            if (row.pick->objectName() == *revealRowID_) {
                scroll_->ensureWidgetVisible(row.row, 0, 0);
            }
        }
    }
    // Both requests are good for one layout. If they stayed, a later resize would pull the list
    // back from where the user has scrolled to.
    pendingScrollOffset_.reset();
    revealRowID_.reset();
    inputGroup_->setGeometry(12, 34, w - 24, 66);
    QLineEdit* fields[3] = {name_, endpoint_, credential_};
    // Form lines are 22 apart, at y = 38, 60 and 82. The separators, placed relative to the group
    // at y = 34, fall on 56 and 78, between the fields.
    for (int i = 0; i < 3; ++i) {
        fieldLabels_[i]->setGeometry(21, 38 + 22 * i, 30, 15);
        fields[i]->setGeometry(57, 38 + 22 * i, w - 79, 16);
    }
    empty_->setGeometry(12, 57, w - 24, 17);
    // The deletion question gets the full width on a line above the buttons. Otherwise the notice
    // shares their line and must stop short of them: at a width of 250 it ends at 176 and cancel
    // starts at 180.
    if (page_.kind == Kind::deleting) {
        noticeLabel_->setGeometry(14, 91, w - 28, 14);
    } else {
        noticeLabel_->setGeometry(14, 111, w - 88, 14);
    }
    // Cutting in the middle keeps both the beginning and the end of a long message readable.
    fitText(noticeLabel_, Qt::ElideMiddle);
    for (int i = 0; i < 2; ++i) {
        separators_[i]->setGeometry(10, 22 * (i + 1), inputGroup_->width() - 20, 1);
    }
    confirm_->setGeometry(w - 39, 108, 25, 20);
    cancel_->setGeometry(w - 70, 108, 24, 20);
}

void SourceManagementView::applyColors()
{
    const Appearance look = appearance_.appearance();
    const QString primary = c::styleName(c::textPrimary(), look);
    const QString secondary = c::styleName(c::textSecondary(), look);
    heading_->setStyleSheet(QStringLiteral("color: %1;").arg(primary));
    empty_->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
    // Only errorVisible decides the colour, not the text, so a notice written without the flag
    // appears as an ordinary hint.
    noticeLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(errorVisible ? colorName(c::error()) : secondary));
    for (QLabel* label : fieldLabels_) {
        label->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
    }
    add_->setStyleSheet(symbolButtonStyle(secondary));
    for (const RowWidgets& row : rows_) {
        applyRowColors(row, page_.kind == Kind::deleting && row.pick->objectName() == page_.id, look);
    }
    // Resolved to a QColor because its alpha is changed below and pressedFill() needs its
    // channels.
    const QColor selectionColor = c::resolved(c::selectionSurface(), look);
    QColor cancelSurface = selectionColor;
    cancelSurface.setAlphaF(0.07f);
    cancel_->setStyleSheet(actionButtonStyle(secondary, cancelSurface, selectionColor));
    QString confirmText = primary;
    QColor confirmSurface = selectionColor;
    // Busy is tested first, so a running addition or deletion shows the disabled look and not its
    // usual blue or red. Editing has no branch and keeps the primary text on the selection
    // surface.
    if (isBusy) {
        confirmText = c::styleName(c::disabledControl(), look);
    } else if (page_.kind == Kind::deleting) {
        QColor surface = c::error();
        surface.setAlphaF(0.12f);
        confirmText = colorName(c::error());
        confirmSurface = surface;
    } else if (page_.kind == Kind::adding) {
        confirmText = QStringLiteral("#ffffffff");
        confirmSurface = QColor(0x0a, 0x84, 0xff);
    }
    confirm_->setStyleSheet(actionButtonStyle(confirmText, confirmSurface, selectionColor));
    QColor separatorColor = c::resolved(c::border(), look);
    separatorColor.setAlphaF(0.1f);
    inputGroup_->setStyleSheet(QStringLiteral("#inputGroup { background: %1; border-radius: 8px; }"
                                              " #separator { background: %2; }")
                                   .arg(c::styleName(c::inputSurface(), look), colorName(separatorColor)));
    for (QLineEdit* field : {static_cast<QLineEdit*>(name_), static_cast<QLineEdit*>(endpoint_),
                             static_cast<QLineEdit*>(credential_)}) {
        field->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: transparent; border: none; }").arg(primary));
    }
}

// Empties the form before switching, so no text, least of all a credential, carries over to the
// next page. Callers must therefore fill fields after this call, and must check isBusy themselves
// because it is not checked here.
void SourceManagementView::changePage(Page page)
{
    clearFields();
    page_ = std::move(page);
    notice.clear();
    render();
}

void SourceManagementView::beginAdd()
{
    if (isBusy) {
        return;
    }
    changePage({Kind::adding, {}});
    // The focus is set last because changePage() takes it away from the fields.
    name_->setFocus();
}

void SourceManagementView::beginEditing(const QString& id, const QString& token)
{
    const SourceListEntry* edited = entry(id);
    if (isBusy || !edited) {
        return;
    }
    // A copy, because edited points into entries_ and would not survive a replacement of that
    // vector while changePage() runs.
    const SourceListEntry copy = *edited;
    changePage({Kind::editing, id});
    name_->setText(copy.title);
    endpoint_->setText(copy.endpoint);
    credential_->setText(token);
    name_->setFocus();
}

void SourceManagementView::requestDelete(const QString& id)
{
    if (isBusy || !entry(id)) {
        return;
    }
    // Must be set before changePage(), whose layout uses the request up.
    revealRowID_ = id;
    changePage({Kind::deleting, id});
    // With cancel focused, pressing Return right away cancels; handleKey() deletes only when
    // confirm has the focus.
    cancel_->setFocus();
}

void SourceManagementView::select(const QString& id)
{
    if (isBusy || page_.kind != Kind::list) {
        return;
    }
    // Only lowers the flag; the notice keeps its colour until applyColors() runs again. Likewise,
    // the active marker moves when update() delivers new entries, not on the click.
    errorVisible = false;
    if (onActivate) {
        onActivate(id);
    }
}

// Works while busy, unlike the other page changes, and ends that state. The flag has to fall
// before render(), which would otherwise draw the list disabled. The focus then goes to the page
// itself, since the form's controls are now hidden.
void SourceManagementView::returnToList()
{
    clearFields();
    page_ = {};
    notice.clear();
    isBusy = false;
    render();
    setFocus();
}

void SourceManagementView::submit()
{
    if (isBusy) {
        return;
    }
    // Ends editing in the focused field before its text is read.
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
    switch (page_.kind) {
    case Kind::editing:
        // A save with an id changes that entry, and std::nullopt stands for a new one. Neither
        // busy state nor page is touched here; the receiver of the callback sets them according to
        // the outcome.
        if (onSave) {
            onSave(page_.id, name_->text(), endpoint_->text(), credential_->text());
        }
        break;
    case Kind::adding:
        if (onSave) {
            onSave(std::nullopt, name_->text(), endpoint_->text(), credential_->text());
        }
        break;
    case Kind::deleting:
        if (onDelete) {
            onDelete(page_.id);
        }
        break;
    case Kind::list:
        break;
    }
}

void SourceManagementView::clearFields()
{
    errorVisible = false;
    // Forgotten on purpose, so that an emptied form does not still name a field to return to.
    focusedField_.clear();
    for (QLineEdit* field : {static_cast<QLineEdit*>(name_), static_cast<QLineEdit*>(endpoint_),
                             static_cast<QLineEdit*>(credential_)}) {
        field->clearFocus();
        field->clear();
    }
}

void SourceManagementView::suspendEditing()
{
    for (QLineEdit* field : {static_cast<QLineEdit*>(name_), static_cast<QLineEdit*>(endpoint_),
                             static_cast<QLineEdit*>(credential_)}) {
        // Stops at the first field for which commitFieldEditing() returns true and remembers it,
        // so focusedField() can still name it after the panel has hidden.
        if (commitFieldEditing(field)) {
            focusedField_ = field;
            break;
        }
    }
}

bool SourceManagementView::eventFilter(QObject* watched, QEvent* event)
{
    // Records the field and lets the event continue. Loss of focus is not recorded, so
    // focusedField_ keeps naming the last field used even after the focus moves to a button.
    if (event->type() == QEvent::FocusIn) {
        focusedField_ = qobject_cast<QLineEdit*>(watched);
    }
    return SourceFormPageView::eventFilter(watched, event);
}

// Returns true when the key has been used up. Escape leaves any page through onDone, also while
// busy, and counts as used even if no callback is set.
bool SourceManagementView::handleKey(QEvent& event)
{
    if (event.type() != QEvent::KeyPress) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(event);
    // A held key would otherwise submit or leave again and again; only the first press counts.
    if (key.isAutoRepeat()) {
        return false;
    }
    if (key.key() == Qt::Key_Escape) {
        if (onDone) {
            onDone();
        }
        return true;
    }
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) {
        return false;
    }
    switch (page_.kind) {
    case Kind::adding:
    case Kind::editing:
        submit();
        return true;
    case Kind::deleting:
        // Deleting takes a deliberate move of the focus to confirm. Return from anywhere else on
        // this page means cancel.
        if (confirm_->hasFocus()) {
            submit();
        } else if (onDone) {
            onDone();
        }
        return true;
    // The list has nothing to confirm, so Return is left to the caller.
    case Kind::list:
        return false;
    }
    return false;
}

void SourceManagementView::dismissFromPanel()
{
    // Takes the same way out as Cancel and Escape, so the receiver of onDone has a single place to
    // clean up.
    if (onDone) {
        onDone();
    }
}

} // namespace ferrotune
