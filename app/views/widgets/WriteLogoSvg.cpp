// Writes the product logo as a scalable SVG file for the desktop icon:
// write_logo_svg <output file>. Run by the build.

#include <app/views/widgets/ProductLogo.h>

#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_logo_svg <output.svg>\n");
        return 2;
    }
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    // Dark ink with the brand dot: readable on the light backgrounds of
    // application menus and launchers.
    file.write(ferrotune::ProductLogo::svg(QColor::fromRgbF(0.12f, 0.12f, 0.12f), true));
    if (!file.commit()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
