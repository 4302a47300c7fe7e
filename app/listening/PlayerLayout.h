#pragma once

// The player's two layouts: full (the reels below the header, 132 high) and
// compact (header and seek bar, 64 high). The view hides or shows its reels;
// the panel around it changes its height only while it shows the player
// page, and keeps its top edge where it is (under the tray icon).
//
// Main thread only; the view outlives this object.

#include <functional>

class QWidget;

namespace ferrotune {

class PlayerWindowView;

class PlayerLayout {
public:
    struct Sources {
        PlayerWindowView& view;
        // The panel around the view; null before it exists.
        std::function<QWidget*()> panel;
        // Whether the panel shows the player page (not the welcome, import,
        // management or About page); unset means it does.
        std::function<bool()> showsPlayerPage;
    };

    explicit PlayerLayout(Sources sources) : s_(std::move(sources)) {}

    void setLayout(bool expanded);
    void toggleLayout();
    // The welcome flow tells whether its player phase is on.
    void setShowsPlayerPage(std::function<bool()> showsPlayerPage) { s_.showsPlayerPage = std::move(showsPlayerPage); }

private:
    Sources s_;
};

} // namespace ferrotune
