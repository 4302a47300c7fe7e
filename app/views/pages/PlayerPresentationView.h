#pragma once

#include <app/views/pages/PanelPages.h>

#include <QPointer>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace ferrotune {

class AppearanceProvider;
class PlayerWindowView;
class ProductAboutView;

// The single content of the panel: it holds the player page for good and, one
// at a time, the welcome page, the source import form, the management page
// and the About card, and switches between them at once, except from the
// welcome page back to the player, which cross-fades over 0.24 s. During the
// cross-fade clicks reach no page. Which page to show is the application's
// decision; the container only shows what it is told.
//
// Pages become children of the container when first shown and stay, hidden,
// until their owner detaches them or another view takes their place (the
// replaced view is deleted later; owners keep QPointers). Any show operation
// cancels a running cross-fade without running its completion; Reduce Motion
// switched on finishes it at once. Main thread only.
class PlayerPresentationView : public QWidget {
    Q_OBJECT

public:
    enum class Page { player, welcome, sourceImport, management, about };

    static constexpr int crossFadeMilliseconds = 240;

    // Takes the player's frame and the player as its child.
    PlayerPresentationView(PlayerWindowView* player, AppearanceProvider& appearance, QWidget* parent = nullptr);
    ~PlayerPresentationView() override;

    PlayerWindowView* player() const { return player_; }
    WelcomePageView* welcome() const { return welcome_; }
    SourceFormPageView* sourceImport() const { return sourceImport_; }
    SourceFormPageView* management() const { return management_; }
    ProductAboutView* about() const { return about_; }
    Page page() const { return page_; }

    void showWelcome(WelcomePageView* welcome);
    void showImport(SourceFormPageView* sourceImport);
    void showManagement(SourceFormPageView* management);
    void showAbout(ProductAboutView* about);
    // Back to the player: cross-fades from the welcome page when animated,
    // otherwise switches at once and calls completion. On the player page
    // already, completion runs at once, or not at all during a cross-fade.
    void showPlayer(bool animated, std::function<void()> completion = {});
    // Ends a running cross-fade at once and runs its completion.
    void finishPlayerTransition();

    // The owner closes its page: it leaves the container (deleted later) and
    // its slot empties. Nothing for a view that is not attached.
    void detach(QWidget* page);

    bool isTransitioning() const { return isTransitioning_; }
    int transitionSerial() const { return transitionSerial_; }
    // Which widget takes a press at a point of the container: the container
    // itself during the cross-fade.
    QWidget* hitTest(QPoint point) const;
    // A page's opacity: below 1 only during the cross-fade.
    static double opacityOf(const QWidget* page);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    template <typename View>
    void showPage(Page page, QPointer<View>& slot, View* view, std::initializer_list<QWidget*> hiddenBefore,
                  std::initializer_list<QWidget*> hiddenAfter);
    void cancelTransition();
    void layoutPages();
    void setOpacity(QWidget* page, double opacity);

    PlayerWindowView* player_;
    QPointer<WelcomePageView> welcome_;
    QPointer<SourceFormPageView> sourceImport_;
    QPointer<SourceFormPageView> management_;
    QPointer<ProductAboutView> about_;
    Page page_ = Page::player;
    int transitionSerial_ = 0;
    std::function<void()> transitionCompletion_;
    bool isTransitioning_ = false;
    QPointer<QVariantAnimation> crossFade_;
    QWidget* clickShield_ = nullptr;
};

} // namespace ferrotune
