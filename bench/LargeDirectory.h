#pragma once

// The large catalogue directory the benchmarks send and decode: 20,000
// collections with long titles, whose encoded answer is just under the
// 16 MiB a client accepts.

#include <core/catalog/CatalogDirectory.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace ferrotune::bench {

inline const CatalogDirectory& largeDirectory()
{
    static const CatalogDirectory directory = [] {
        constexpr int collectionCount = 20000;
        const QString padding(725, QLatin1Char('x'));
        std::vector<CatalogCollection> collections;
        collections.reserve(collectionCount);
        std::vector<CatalogDirectory::Section> sections(20);
        for (int n = 0; n < collectionCount; ++n) {
            collections.push_back(CatalogCollection{QStringLiteral("vol-%1").arg(n),
                                                    QStringLiteral("第 %1 期 ").arg(n) + padding,
                                                    QStringLiteral("https://art.alpha.test/covers/%1.jpg").arg(n)});
            sections[std::size_t(n % 20)].collectionIDs.push_back(collections.back().id);
        }
        for (int s = 0; s < 20; ++s) {
            sections[std::size_t(s)].group =
                CatalogGroup{QStringLiteral("group-%1").arg(s), QStringLiteral("分组 %1").arg(s)};
        }
        return CatalogDirectory(std::move(collections), std::move(sections), 50,
                                QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
    }();
    return directory;
}

// The bytes in a buffer with `room` spare bytes after them, as the transport
// and the store hand them back for decoding in place.
inline QByteArray withRoomAfter(const QByteArray& bytes, qsizetype room)
{
    QByteArray roomy;
    roomy.reserve(bytes.size() + room);
    roomy.append(bytes);
    return roomy;
}

// The bytes in a buffer of exactly their size.
inline QByteArray withoutRoom(const QByteArray& bytes)
{
    QByteArray tight(bytes.constData(), bytes.size());
    tight.squeeze();
    return tight;
}

} // namespace ferrotune::bench
