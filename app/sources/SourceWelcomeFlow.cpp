/*
 * Keeps a phase and the message that goes with it. An event method checks the current phase and,
 * if the event applies, goes through move(), which stores both values and then calls the listener;
 * an event that does not apply changes nothing and notifies nobody. The row picker at the end
 * keeps no state.
 */
#include <app/sources/SourceWelcomeFlow.h>

#include <app/texts/SourceTexts.h>

#include <initializer_list>

namespace ferrotune {
namespace {

namespace t = texts::sources;
using Phase = SourceWelcomeFlow::Phase;

bool isOneOf(Phase phase, std::initializer_list<Phase> phases)
{
    for (const Phase candidate : phases) {
        if (candidate == phase) {
            return true;
        }
    }
    return false;
}

} // namespace

QString SourceWelcomeFlow::defaultMessage()
{
    return t::welcomeGreeting();
}

void SourceWelcomeFlow::notify()
{
    if (changed) {
        // A copy: the listener may replace itself.
        const auto listener = changed;
        listener();
    }
}

// Both fields are written before the listener runs, so a listener that reads them or sends another
// event sees a matching pair. Nothing may follow notify() here, as a nested event may already have
// moved on.
void SourceWelcomeFlow::move(Phase phase, QString message)
{
    phase_ = phase;
    message_ = std::move(message);
    notify();
}

void SourceWelcomeFlow::setPhase(Phase phase)
{
    phase_ = phase;
    notify();
}

void SourceWelcomeFlow::beginImport()
{
    if (phase_ != Phase::player) {
        move(Phase::authenticating, t::welcomeConnecting());
    }
}

void SourceWelcomeFlow::cancelImport()
{
    if (phase_ == Phase::authenticating) {
        move(Phase::welcome, t::welcomeGreeting());
    }
}

void SourceWelcomeFlow::importFailed()
{
    if (phase_ == Phase::authenticating) {
        move(Phase::welcome, t::welcomeImportFailed());
    }
}

// Not limited to authenticating: a success that arrives in welcome or catalogUnavailable also
// starts preparing.
void SourceWelcomeFlow::importSucceeded()
{
    if (phase_ != Phase::player) {
        move(Phase::loadingCatalog, t::welcomePreparing());
    }
}

void SourceWelcomeFlow::connectionRemoved()
{
    move(Phase::welcome, t::welcomeGreeting());
}

void SourceWelcomeFlow::beginCatalogLoad()
{
    if (isOneOf(phase_, {Phase::catalogUnavailable, Phase::ready, Phase::revealing})) {
        move(Phase::loadingCatalog, t::welcomePreparing());
    }
}

void SourceWelcomeFlow::catalogUnavailable()
{
    if (phase_ == Phase::loadingCatalog) {
        move(Phase::catalogUnavailable, t::welcomeCatalogUnavailable());
    }
}

void SourceWelcomeFlow::retryCatalog()
{
    if (phase_ == Phase::catalogUnavailable) {
        move(Phase::loadingCatalog, t::welcomePreparing());
    }
}

void SourceWelcomeFlow::catalogReady()
{
    if (phase_ == Phase::loadingCatalog) {
        move(Phase::ready, t::welcomeReady());
    }
}

std::vector<QString> welcomeRevealRows(const std::vector<QString>& displayedTitles, std::optional<int> selected)
{
    const int count = static_cast<int>(displayedTitles.size());
    if (count == 0 || !selected || *selected < 0 || *selected >= count) {
        return {};
    }
    std::vector<QString> rows;
    rows.reserve(9);
    for (int j = 0; j < 9; ++j) {
        // C++ keeps the sign of the dividend in %, hence the second addition and modulo. With 4
        // titles and index 1 selected, j = 0 gives -5 % 4 = -1, then 3; the nine indices are 3, 0,
        // 1, 2, 3, 0, 1, 2, 3.
        const int index = ((*selected + j - 6) % count + count) % count;
        rows.push_back(displayedTitles[static_cast<std::size_t>(index)]);
    }
    return rows;
}

} // namespace ferrotune
