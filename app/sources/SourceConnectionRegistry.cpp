/*
 * Finds entries in the connection list and works out the title an entry is shown by; the lookups
 * return pointers into the entries vector, valid only until it changes.
 */
#include <app/sources/SourceConnectionRegistry.h>

#include <app/texts/SourceTexts.h>

#include <QUrl>

#include <algorithm>

namespace ferrotune {

QString SourceConnectionRegistry::Entry::title() const
{
    if (name && !name->isEmpty()) {
        return *name;
    }
    const QUrl url(endpoint, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) {
        const int port = url.port();
        // QUrl::port() gives -1 without an explicit port: host "music" with port 8443 reads
        // "music:8443", without one just "music".
        return port >= 0 ? url.host() + QLatin1Char(':') + QString::number(port) : url.host();
    }
    return texts::sources::untitledSource();
}

const SourceConnectionRegistry::Entry* SourceConnectionRegistry::active() const
{
    return activeID ? entry(*activeID) : nullptr;
}

const SourceConnectionRegistry::Entry* SourceConnectionRegistry::entry(const QString& id) const
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
    return found == entries.end() ? nullptr : &*found;
}

} // namespace ferrotune
