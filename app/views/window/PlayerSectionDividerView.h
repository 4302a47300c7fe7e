#pragma once

#include <QPointer>
#include <QWidget>

namespace ferrotune {

class AppearanceProvider;

// A thin divider line that fades in from the left and out to the right, in
// the secondary text colour. It never takes clicks.
class PlayerSectionDividerView : public QWidget {
    Q_OBJECT

public:
    explicit PlayerSectionDividerView(AppearanceProvider& appearance, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<AppearanceProvider> appearance_;
};

} // namespace ferrotune
