// The shared main of every test executable: a Qt application object on the
// main thread (offscreen unless a platform is set) and GoogleTest.

#include <QApplication>

#include <gmock/gmock.h>

#include <clocale>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("ferrotune-tests");
    // The media player library needs the C numeric locale.
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
