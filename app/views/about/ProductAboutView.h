#pragma once

#include <app/views/about/ApplicationInformation.h>

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;

namespace ferrotune {

class AppearanceProvider;
class CenteredTitleLabel;
class SymbolButton;

// The payment code of the support page: the code square cut out of the
// picture, scaled up in blocks so it stays sharp, on white; without a
// picture, a short text saying the code is unavailable.
class SupportCodeView : public QWidget {
    Q_OBJECT

public:
    // Loads the picture at path; none, or a picture that cannot be read,
    // leaves the view without one.
    explicit SupportCodeView(const std::optional<QString>& path, QWidget* parent = nullptr);

    const QImage& image() const { return image_; }

    // Where the code sits in a picture of the given size, in the picture's
    // top-left coordinates: the same proportions as in the 1080 x 1471
    // reference picture, whose code square starts at (270, 342) and is 540
    // on a side.
    static QRectF codeSourceRect(const QSize& imageSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

// The About card, a page of the panel with three pages: the identity page
// (logo, name, motto, version, two buttons), the support page (invitation,
// code picture, thanks) and the information page (version and licence
// notice). Back and Esc return from an inner page to the identity page; on
// the identity page they, like the close button, ask to dismiss the card
// through onDismiss. Main thread only.
class ProductAboutView : public QWidget {
    Q_OBJECT

public:
    enum class Page { identity, support, information };

    static constexpr int cardWidth = 250;
    static constexpr int cardHeight = 310;

    ProductAboutView(const ApplicationInformation& information, const std::optional<QString>& codePath,
                     AppearanceProvider& appearance, QWidget* parent = nullptr);
    ~ProductAboutView() override;

    Page page() const { return page_; }
    void setPage(Page page);

    // Back to the identity page from an inner page; on the identity page,
    // onDismiss.
    void backPressed();
    void closePressed();
    // Esc: as backPressed().
    void cancelOperation() { backPressed(); }

    // The card asks to be closed.
    std::function<void()> onDismiss;

    SymbolButton* backButton() const { return back_; }
    SymbolButton* closeButton() const { return close_; }
    SymbolButton* supportButton() const { return support_; }
    SymbolButton* informationButton() const { return information_; }
    SupportCodeView* code() const { return code_; }
    CenteredTitleLabel* heading() const { return heading_; }
    QWidget* logo() const { return logo_; }
    CenteredTitleLabel* name() const { return name_; }
    QLabel* story() const { return story_; }
    CenteredTitleLabel* version() const { return version_; }
    CenteredTitleLabel* invitation() const { return invitation_; }
    CenteredTitleLabel* thanks() const { return thanks_; }
    QPlainTextEdit* notice() const { return notice_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildButtons();
    void buildTexts(const ApplicationInformation& information);
    void layoutCard();
    void applyAppearance();

    QPointer<AppearanceProvider> appearance_;
    Page page_ = Page::identity;
    SymbolButton* back_ = nullptr;
    SymbolButton* close_ = nullptr;
    SymbolButton* support_ = nullptr;
    SymbolButton* information_ = nullptr;
    SupportCodeView* code_ = nullptr;
    CenteredTitleLabel* heading_ = nullptr;
    QWidget* logo_ = nullptr;
    CenteredTitleLabel* name_ = nullptr;
    QLabel* story_ = nullptr;
    CenteredTitleLabel* version_ = nullptr;
    CenteredTitleLabel* invitation_ = nullptr;
    CenteredTitleLabel* thanks_ = nullptr;
    QPlainTextEdit* notice_ = nullptr;
};

} // namespace ferrotune
