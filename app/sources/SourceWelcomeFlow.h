#pragma once

// The welcome phases of a start without a usable source connection: greeting,
// connecting, preparing the catalogue, ready, revealing the real rows, and
// back to the player. Each event moves the phase only from the phases it
// names; after every change `changed` is called (synchronously: a listener
// that sends another event re-enters). Main thread only.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ferrotune {

class SourceWelcomeFlow {
public:
    enum class Phase { player, welcome, authenticating, loadingCatalog, catalogUnavailable, ready, revealing };

    Phase phase() const { return phase_; }
    const QString& message() const { return message_; }

    // Called after every transition.
    std::function<void()> changed;

    void beginImport();
    void cancelImport();
    void importFailed();
    void importSucceeded();
    // From any phase, the player included; calls `changed` even when the
    // phase already was welcome.
    void connectionRemoved();
    void beginCatalogLoad();
    void catalogUnavailable();
    void retryCatalog();
    void catalogReady();

    // The application's own moves (player to welcome, ready to revealing,
    // ready or revealing to player): the phase changes, the message stays,
    // and `changed` is called.
    void setPhase(Phase phase);

private:
    void move(Phase phase, QString message);
    void notify();

    Phase phase_ = Phase::player;
    QString message_ = defaultMessage();

    static QString defaultMessage();
};

// The rows the welcome reels reveal for one wheel: the nine titles around the
// selected displayed row, the selected one seventh (index 6), wrapping around
// the ends; empty without rows or without a selection.
std::vector<QString> welcomeRevealRows(const std::vector<QString>& displayedTitles, std::optional<int> selected);

} // namespace ferrotune
