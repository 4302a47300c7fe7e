#pragma once

// Shared pieces of the library service tests: a fake provider named "site"
// with its namespace "site", and runners that expect a given outcome.

#include <runtime/async/Cancellation.h>
#include <core/catalog/LibraryError.h>
#include <core/policy/PlaybackExclusions.h>
#include <core/library/SongBookmark.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/FakeCatalogProvider.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace ferrotune::servicetests {

using testing::FakeCatalogProvider;
using testing::makeCollection;
using testing::makeDirectory;
using testing::makeGroup;
using testing::makeSongs;
using testing::runTask;
using Op = FakeCatalogProvider::Operation;

inline const QString siteID = QStringLiteral("site");

inline std::shared_ptr<FakeCatalogProvider> makeProvider(const QString& id = siteID)
{
    return std::make_shared<FakeCatalogProvider>(FakeCatalogProvider::descriptorFor(id));
}

inline Song song(const QString& itemID, const QString& platformID = siteID)
{
    return testing::makeSong(platformID, itemID);
}

// Runs the task and answers the LibraryError it ends with, or absent when it
// ends otherwise (a value or another error).
template <typename T> std::optional<LibraryError> libraryErrorOf(QCoro::Task<T> task)
{
    try {
        testing::runTask(std::move(task));
    } catch (const LibraryError& error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// Runs the task and tells whether it ended with CancellationError.
template <typename T> bool endsCancelled(QCoro::Task<T> task)
{
    try {
        testing::runTask(std::move(task));
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Exclusions that belong to the provider and exclude nothing yet.
inline PlaybackExclusions exclusionsOf(const QString& providerID)
{
    PlaybackExclusions exclusions;
    exclusions.providerID = providerID;
    return exclusions;
}

inline LibraryError invalidData(const char* message)
{
    return LibraryError::invalidData(QString::fromUtf8(message));
}

} // namespace ferrotune::servicetests

namespace ferrotune {
inline void PrintTo(const LibraryError& error, std::ostream* out)
{
    *out << error.description().toStdString();
}
} // namespace ferrotune
