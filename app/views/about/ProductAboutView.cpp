/*
 * Builds the three-page About card and the payment code view inside it. The constructor creates
 * the children once, and turning a page only hides and shows them, so nothing is loaded again
 * later. setPage() is the hub: it records the page, picks the visible children, then has
 * layoutCard() place them and applyAppearance() colour them. Buttons and Esc lead back to
 * setPage() or out through onDismiss. Texts must be built before the code view, which is stacked
 * relative to the notice, and every child must exist before the first setPage().
 */
#include <app/views/about/ProductAboutView.h>

#include <app/texts/AboutTexts.h>
#include <app/views/about/Logging.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/CenteredTitleLabel.h>
#include <app/views/widgets/ProductLogo.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/widgets/SymbolImages.h>
#include <app/views/widgets/ViewThread.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>

#include <mutex>

namespace ferrotune {

namespace {

// The logo of the identity page, drawn in the card's ink with the accent.
class AboutLogo final : public QWidget {
public:
    // Mouse events pass through the logo to the card beneath, so the picture never takes a click.
    explicit AboutLogo(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    // The ink has no valid colour until applyAppearance() first calls this, at the end of the
    // card's constructor. update() only schedules the repaint.
    void setInk(const QColor& ink)
    {
        ink_ = ink;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        ProductLogo::draw(painter, rect(), ink_, true);
    }

private:
    QColor ink_;
};

// Reference picture: 1080 x 1471 with the code square at (270, 342), 540 a side.
constexpr double referenceWidth = 1080;
constexpr double referenceHeight = 1471;
constexpr double codeLeft = 270;
constexpr double codeTop = 342;
constexpr double codeSide = 540;

// Assistive tools present the payment code as a picture named by the view's
// accessible name, not as a generic widget.
QAccessibleInterface* aboutAccessibleFactory(const QString& className, QObject* object)
{
    // Qt passes the meta-object's class name, namespace included, so renaming or moving the class
    // without changing this string would silently bring back the generic widget role.
    if (className == QLatin1String("ferrotune::SupportCodeView") && object && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    }
    // Null tells Qt that this factory does not handle the object, and it goes on to the other
    // factories.
    return nullptr;
}

// Each SupportCodeView constructor calls this, and the once flag keeps it to a single registration
// per process, however many views are made.
void installAboutAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(aboutAccessibleFactory); });
}

} // namespace

SupportCodeView::SupportCodeView(const std::optional<QString>& path, QWidget* parent) : QWidget(parent)
{
    installAboutAccessibility();
    if (path) {
        QImageReader reader(*path);
        if (!reader.read(&image_)) {
            qCWarning(lcViewsAbout) << "the support code picture cannot be read:" << reader.errorString();
            // A failed read may leave partial data behind. Resetting to a null image keeps the
            // rule paintEvent() relies on: a non-null image is one that was read completely.
            image_ = QImage();
        }
    }
    setAccessibleName(texts::about::code());
}

// Each axis is scaled on its own, in floating point, so no rounding happens here. A 216 x 1471
// picture gives x = 216 * 270 / 1080 = 54 and width 108, while y stays 342 and height 540; the
// result is square only if the picture keeps the reference proportions.
QRectF SupportCodeView::codeSourceRect(const QSize& imageSize)
{
    const double w = imageSize.width();
    const double h = imageSize.height();
    return QRectF(w * codeLeft / referenceWidth, h * codeTop / referenceHeight, w * codeSide / referenceWidth,
                  h * codeSide / referenceHeight);
}

void SupportCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // White is painted in both appearances, and it is also the ground for the fallback text.
    painter.fillRect(rect(), Qt::white);
    if (!image_.isNull()) {
        // Blocks, not smoothing: the code must stay sharp.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Source mode makes the picture's pixels replace the white instead of being blended with
        // it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRectF(rect()), image_, codeSourceRect(image_.size()));
        return;
    }
    painter.setFont(DesignTokens::Font::caption());
    painter.setPen(Qt::darkGray);
    // The text starts 24 pixels from the left and may run to the right edge. At the card's 172
    // pixels that leaves 148 for a single line, centred vertically.
    painter.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     texts::about::codeUnavailable());
}

ProductAboutView::ProductAboutView(const ApplicationInformation& information, const std::optional<QString>& codePath,
                                   AppearanceProvider& appearance, QWidget* parent)
    : QWidget(parent), appearance_(&appearance)
{
    // The card must be able to take focus, by click or Tab, for keyPressEvent() to receive Esc
    // directly.
    setFocusPolicy(Qt::StrongFocus);
    buildTexts(information);
    code_ = new SupportCodeView(codePath, this);
    // stackUnder() needs a sibling that already exists, hence the call after buildTexts().
    code_->stackUnder(notice_);
    buildButtons();
    // Passing this as the context object ends the connection when the card is destroyed, so the
    // lambda cannot run on a dead card.
    QObject::connect(&appearance, &AppearanceProvider::appearanceChanged, this, [this] { applyAppearance(); });
    resize(cardWidth, cardHeight);
    // This call is needed even though page_ already says identity: it makes the first choice of
    // visible children, their first layout and their first colours. Qt holds back the resize event
    // of a widget that is not yet shown, so resize() alone would not place them.
    setPage(Page::identity);
}

ProductAboutView::~ProductAboutView() = default;

// Only creates and fills the widgets. Positions and colours come later, from layoutCard() and
// applyAppearance().
void ProductAboutView::buildTexts(const ApplicationInformation& information)
{
    auto oneLine = [this](const QString& text, const QFont& font) {
        auto* label = new CenteredTitleLabel(this);
        label->setHorizontalAlignment(Qt::AlignHCenter);
        label->setFont(font);
        label->setText(text);
        return label;
    };
    // The heading stays empty until setPage() opens an inner page and gives it that page's title.
    heading_ = oneLine(QString(), DesignTokens::Font::system(12, QFont::Medium));
    logo_ = new AboutLogo(this);
    name_ = oneLine(texts::about::name(), DesignTokens::Font::system(21, QFont::DemiBold));
    story_ = new QLabel(this);
    // Plain text keeps Qt from guessing at rich text, so any markup characters show as they are
    // and line breaks are kept.
    story_->setTextFormat(Qt::PlainText);
    story_->setText(texts::about::story());
    story_->setWordWrap(true);
    story_->setAlignment(Qt::AlignCenter);
    story_->setFont(DesignTokens::Font::system(13));
    version_ = oneLine(information.versionText, DesignTokens::Font::caption());
    invitation_ = oneLine(texts::about::invitation(), DesignTokens::Font::detail());
    thanks_ = oneLine(texts::about::thanks(), DesignTokens::Font::caption());

    notice_ = new QPlainTextEdit(this);
    notice_->setReadOnly(true);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    notice_->setFrameShape(QFrame::NoFrame);
    notice_->setFont(DesignTokens::Font::caption());
    notice_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    notice_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    notice_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    notice_->document()->setDocumentMargin(2);
    notice_->setContentsMargins(0, 2, 0, 2);
    // The notice is read once, here, and its heading becomes the first line of the same document,
    // so the two scroll and can be selected together.
    notice_->setPlainText(texts::about::noticeHeading() + QLatin1Char('\n') + information.licenseNotice());
}

void ProductAboutView::buildButtons()
{
    AppearanceProvider& appearance = *appearance_;
    auto button = [this, &appearance] {
        auto* made = new SymbolButton(appearance, this);
        made->setFont(DesignTokens::Font::detail());
        return made;
    };
    back_ = button();
    back_->setSymbol(symbolImage(QStringLiteral("chevron.left"), 13, devicePixelRatioF()));
    back_->setLabel(texts::about::back());
    close_ = button();
    close_->setSymbol(symbolImage(QStringLiteral("xmark"), 13, devicePixelRatioF()));
    close_->setLabel(texts::about::close());
    support_ = button();
    support_->setText(texts::about::support());
    support_->setAccessibleName(texts::about::support());
    information_ = button();
    information_->setText(texts::about::information());
    information_->setAccessibleName(texts::about::information());

    QObject::connect(back_, &QAbstractButton::clicked, this, [this] { backPressed(); });
    QObject::connect(close_, &QAbstractButton::clicked, this, [this] { closePressed(); });
    QObject::connect(support_, &QAbstractButton::clicked, this, [this] { setPage(Page::support); });
    QObject::connect(information_, &QAbstractButton::clicked, this, [this] { setPage(Page::information); });
}

// There is no early return for the current page: calling it again simply repeats the visibility,
// layout and colour steps.
void ProductAboutView::setPage(Page page)
{
    requireViewThread(this);
    page_ = page;
    // Everything but the close button is hidden first, so each case below lists only what it
    // shows. A new child has to be added here too, or it would stay visible after its page is
    // left. The casts give the list a single element type.
    for (QWidget* child :
         {static_cast<QWidget*>(heading_), logo_, static_cast<QWidget*>(name_), static_cast<QWidget*>(story_),
          static_cast<QWidget*>(version_), static_cast<QWidget*>(invitation_), static_cast<QWidget*>(code_),
          static_cast<QWidget*>(thanks_), static_cast<QWidget*>(notice_), static_cast<QWidget*>(back_),
          static_cast<QWidget*>(support_), static_cast<QWidget*>(information_)}) {
        child->hide();
    }
    close_->show();
    switch (page) {
    case Page::identity:
        for (QWidget* shown :
             {logo_, static_cast<QWidget*>(name_), static_cast<QWidget*>(story_), static_cast<QWidget*>(version_),
              static_cast<QWidget*>(support_), static_cast<QWidget*>(information_)}) {
            shown->show();
        }
        setAccessibleName(texts::about::cardLabel());
        break;
    case Page::support:
        heading_->setText(texts::about::support());
        for (QWidget* shown :
             {static_cast<QWidget*>(back_), static_cast<QWidget*>(heading_), static_cast<QWidget*>(invitation_),
              static_cast<QWidget*>(code_), static_cast<QWidget*>(thanks_)}) {
            shown->show();
        }
        // The card takes its accessible name from the heading, so the heading's text has to be set
        // before this.
        setAccessibleName(heading_->text());
        break;
    case Page::information:
        heading_->setText(texts::about::information());
        for (QWidget* shown : {static_cast<QWidget*>(back_), static_cast<QWidget*>(heading_),
                               static_cast<QWidget*>(version_), static_cast<QWidget*>(notice_)}) {
            shown->show();
        }
        setAccessibleName(heading_->text());
        break;
    }
    // Layout has to follow the change of page_, because the version line sits at a different
    // height on the information page.
    layoutCard();
    applyAppearance();
}

void ProductAboutView::backPressed()
{
    requireViewThread(this);
    if (page_ != Page::identity) {
        setPage(Page::identity);
        return;
    }
    // An empty std::function would throw when called, so without a handler the request is simply
    // dropped.
    if (onDismiss) {
        onDismiss();
    }
}

// Dismisses from whichever page is open and leaves page_ unchanged, unlike backPressed(), which
// goes to the identity page first.
void ProductAboutView::closePressed()
{
    requireViewThread(this);
    if (onDismiss) {
        onDismiss();
    }
}

// Places all children, hidden ones included, from the current size. Vertical offsets are fixed and
// widths follow the card: at 250 x 310 the logo's left edge is (250 - 58) / 2 = 96, and the notice
// is 310 - 86 = 224 high, which leaves 16 below it.
void ProductAboutView::layoutCard()
{
    const int w = width();
    const int h = height();
    close_->setGeometry(w - 34, 8, 26, 26);
    back_->setGeometry(8, 8, 26, 26);
    heading_->setGeometry(40, 14, w - 80, 18);
    logo_->setGeometry((w - 58) / 2, 48, 58, 58);
    name_->setGeometry(16, 117, w - 32, 29);
    story_->setGeometry(16, 157, w - 32, 42);
    support_->setGeometry(60, 214, w - 120, 28);
    information_->setGeometry(60, 248, w - 120, 24);
    // One label serves two pages: just under the heading on the information page, at the foot of
    // the card on the identity page.
    version_->setGeometry(16, page_ == Page::information ? 43 : 284, w - 32, 16);
    invitation_->setGeometry(12, 44, w - 24, 18);
    code_->setGeometry((w - 172) / 2, 72, 172, 172);
    thanks_->setGeometry(12, 265, w - 24, 17);
    notice_->setGeometry(16, 70, w - 32, h - 86);
}

void ProductAboutView::applyAppearance()
{
    // The guarded pointer turns null if the provider is destroyed before the card; the card then
    // keeps its last colours.
    if (!appearance_) {
        return;
    }
    const Appearance look = appearance_->appearance();
    const QColor primary = DesignTokens::Color::resolved(DesignTokens::Color::textPrimary(), look);
    const QColor secondary = DesignTokens::Color::resolved(DesignTokens::Color::textSecondary(), look);
    // The cast holds because buildTexts() is the only place that sets logo_, and it creates an
    // AboutLogo.
    static_cast<AboutLogo*>(logo_)->setInk(primary);
    heading_->setTextColor(primary);
    name_->setTextColor(primary);
    for (CenteredTitleLabel* label : {version_, invitation_, thanks_}) {
        label->setTextColor(secondary);
    }
    QPalette storyPalette = story_->palette();
    storyPalette.setColor(QPalette::WindowText, secondary);
    story_->setPalette(storyPalette);
    for (SymbolButton* button : {back_, close_, information_}) {
        // Buttons receive the colour token itself, while the labels above get a colour already
        // resolved for the current appearance.
        button->setTint(DesignTokens::Color::textSecondary());
    }
    support_->setTint(DesignTokens::Color::brand());
    QPalette noticePalette = notice_->palette();
    noticePalette.setColor(QPalette::Text, secondary);
    // Clear base and window colours, together with the viewport not filling itself, let the card's
    // background show behind the notice.
    noticePalette.setColor(QPalette::Base, Qt::transparent);
    noticePalette.setColor(QPalette::Window, Qt::transparent);
    notice_->setPalette(noticePalette);
    notice_->viewport()->setAutoFillBackground(false);
}

void ProductAboutView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutCard();
}

void ProductAboutView::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Esc is taken, and the event stays accepted, so it does not travel on to the
    // parent. Esc with a modifier, like other keys, goes to QWidget's default handling.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancelOperation();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ferrotune
