/*
 * Paints real buttons at several sizes and measures where the ink lands, so a change of button
 * shape or point size that moves the pictogram off centre shows up as a failure.
 */
#include <app/views/widgets/PaintedPixels.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/widgets/SymbolImages.h>
#include <platform/appearance/AppearanceProvider.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

// A pictogram stands at the middle of its button, across and down, whatever
// the button's shape.
TEST(SymbolButton, APictogramIsDrawnAtTheMiddleOfTheButton)
{
    struct Case {
        const char* symbol;
        double pointSize;
        QSize button;
    };
    const Case cases[] = {
        {"xmark", 13, QSize(26, 26)},
        {"xmark", 13, QSize(40, 30)},
        {"pause.fill", 20, QSize(30, 44)},
    };
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " in " + std::to_string(c.button.width()) + "x" +
                     std::to_string(c.button.height()));
        SymbolButton button(appearance);
        button.resize(c.button);
        button.setSymbol(symbolImage(QString::fromLatin1(c.symbol), c.pointSize));
        const QRect ink = PaintedPixels(button).inkBounds();
        ASSERT_FALSE(ink.isEmpty());
        // A 20-point pictogram must leave ink at least 10 pixels tall, so one that is mostly cut
        // off fails even if the remaining part is centred.
        EXPECT_GE(ink.height(), c.pointSize * 0.5) << "the pictogram is drawn whole";
        // QRectF gives the exact centre, where QRect would round to a whole pixel. The 30x44
        // button expects 15 and 22, give or take half a pixel.
        EXPECT_NEAR(QRectF(ink).center().x(), c.button.width() / 2.0, 0.5);
        EXPECT_NEAR(QRectF(ink).center().y(), c.button.height() / 2.0, 0.5);
    }
}

} // namespace
} // namespace ferrotune
