#pragma once

// One running player per session: the first start owns the session bus name
// "app.ferrotune.player" and answers Raise() at "/app/ferrotune/player"; a
// later start asks it to raise its panel and ends. Without a session bus each
// start runs on its own.
//
// Main thread only.

#include <QObject>

#include <functional>

namespace ferrotune {

class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.ferrotune.player.Instance")

public:
    static constexpr const char* serviceName = "app.ferrotune.player";
    static constexpr const char* objectPath = "/app/ferrotune/player";
    static constexpr const char* interfaceName = "app.ferrotune.player.Instance";

    enum class Claim {
        // This process owns the name and answers Raise().
        primary,
        // Another process owns it and was asked to raise its panel.
        raisedOther,
        // No session bus, or the name could be neither owned nor reached.
        unavailable,
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim();

    // Called when another start asks this one to show itself.
    std::function<void()> onRaise;

public Q_SLOTS:
    Q_SCRIPTABLE void Raise();

private:
    bool registered_ = false;
};

} // namespace ferrotune
