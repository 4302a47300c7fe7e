#pragma once

// The page the panel shows instead of the player while no source is ready:
// a cover tile, the title, a message line, a primary and a secondary button
// and, below a divider, three reels where the player's wheels are. The reels
// show placeholder rows, spin once as an intro, move together when the user
// scrolls one of them, lock while something is in progress, and at the end
// show the real rows of the player's wheels so the cross-fade to the player
// shows no jump. The page routes scroll events to its reels itself.
//
// Row 6 of a reel's nine is its home row: the selected title rests there.
// Every stop and every reveal moves the generation; a scheduled reveal end
// counts only with the generation it was scheduled under.
//
// Main thread only.

#include <app/views/pages/PanelPages.h>
#include <app/views/wheel/WheelScrollRouter.h>

#include <QPointer>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace ferrotune {

class AppearanceProvider;
class PlayerSectionDividerView;
class WheelPicker;
struct WheelEnvironment;

// One reel of the welcome page: a picker showing nine titles.
class WelcomeReelView : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowCount = 9;
    static constexpr std::int64_t homeRow = 6;

    WelcomeReelView(const WheelEnvironment& environment, QWidget* parent = nullptr);

    WheelPicker* picker() const { return picker_; }
    const QStringList& rows() const { return rows_; }
    bool manualInputEnabled() const { return manualInputEnabled_; }
    void setManualInputEnabled(bool enabled);

    // Shows the first nine titles (padded with empty ones) with the home row
    // selected; when animated, rolls there over `duration` seconds.
    void show(const QStringList& titles, bool animated, double duration, double minimumTravel);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    WheelPicker* picker_;
    QStringList rows_;
    bool manualInputEnabled_ = true;
};

class SourceWelcomeView final : public WelcomePageView {
    Q_OBJECT

public:
    // The phases the page presents, in the welcome flow's order.
    enum class Phase { player, welcome, authenticating, loadingCatalog, catalogUnavailable, ready, revealing };

    static constexpr double introDuration = 3.0;
    static constexpr double introMinimumTravel = 18;

    SourceWelcomeView(AppearanceProvider& appearance, const WheelEnvironment& environment, QWidget* parent = nullptr);
    ~SourceWelcomeView() override;

    // Shows a phase: texts, buttons and reel locking. `message` becomes the
    // message line's help text.
    void present(Phase phase, const QString& message);
    // The intro spin, once per appearance; without an argument the
    // appearance provider's Reduce Motion setting decides.
    void playIntroIfNeeded(std::optional<bool> reduceMotion = std::nullopt);
    // Only while revealing and no reveal is pending: puts the rows (one list
    // per reel) on the reels and completes on the next event-loop turn.
    void reveal(const std::vector<QStringList>& rows, std::function<void()> completion);
    // Stops the intro or the reveal; runs a pending completion only when
    // completing.
    void stopAnimation(bool completing);
    // Forgets the intro, so the next appearance plays it again.
    void forgetIntro() { introPlayed_ = false; }

    bool routeWheelEvent(const QWheelEvent& event) override;
    // The routing of one scroll input to the reel at `column` (none: no reel
    // under the pointer).
    bool routeScrollInput(const ScrollSample& sample, std::optional<int> column);

    std::function<void()> onPrimary;
    std::function<void()> onChangeSource;

    // Read by the application and the tests.
    Phase phase() const { return phase_; }
    bool introPlayed() const { return introPlayed_; }
    int generation() const { return generation_; }
    bool revealPending() const { return revealPending_; }
    std::optional<int> linkedDriver() const { return linkedDriver_; }
    WelcomeReelView* reel(int index) const { return reels_.at(static_cast<std::size_t>(index)); }
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* secondaryButton() const { return secondary_; }
    const WheelScrollRouter& scrollRouter() const { return scrollRouter_; }
    // Makes the reel the driver the other two follow (its interaction).
    void useDriver(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void layoutPage();
    // The reel whose frame holds the point, in the page's coordinates.
    std::optional<int> reelAt(QPoint point) const;
    void applyAppearance();
    void displayPlaceholders(bool animated);
    void follow(int driver);
    void reelCommitted(int index, std::int64_t source);
    void activatePrimary();
    void changeSource();

    AppearanceProvider& appearance_;
    QLabel* title_;
    QLabel* message_;
    QWidget* artwork_;
    QPushButton* primary_;
    QPushButton* secondary_;
    PlayerSectionDividerView* divider_;
    std::optional<int> linkedDriver_;
    std::array<WelcomeReelView*, 3> reels_{};
    WheelScrollRouter scrollRouter_;
    ScrollSampleReader reader_;
    bool introPlayed_ = false;
    int generation_ = 0;
    bool revealPending_ = false;
    std::function<void()> animationCompletion_;
    Phase phase_ = Phase::welcome;
};

} // namespace ferrotune
