/*
 * Answers group and page requests for any provider from the catalogue its directory() gives.
 */
#include <core/catalog/CatalogProvider.h>

#include <runtime/async/Cancellation.h>

namespace ferrotune {

QCoro::Task<std::vector<CatalogGroup>> CatalogProvider::groups(std::stop_token stop)
{
    const CatalogDirectory catalogue = co_await directory(stop);
    // A stop may be requested during the wait, so it is checked before answering.
    throwIfCancelled(stop);
    co_return catalogue.groups();
}

QCoro::Task<CatalogPage> CatalogProvider::collections(CatalogGroup group, std::int64_t page, std::stop_token stop)
{
    const CatalogDirectory catalogue = co_await directory(stop);
    throwIfCancelled(stop);
    co_return catalogue.page(group.id, page);
}

} // namespace ferrotune
