/*
 * Counts an item's two closing signals through queued connections whose context object is
 * subscription_, so destroying that object disconnects both lambdas, while the counts live on with
 * whoever shares them.
 */
#include <app/selfcheck/SmokeItemNotices.h>

#include <platform/media/MediaItem.h>

namespace ferrotune {

SmokeItemNotices::SmokeItemNotices(const MediaItem& item) : subscription_(std::make_unique<QObject>())
{
    const MediaItem* observed = &item;
    QObject::connect(
        observed, &MediaItem::playedToEnd, subscription_.get(), [counts = counts_] { ++counts->ends; },
        Qt::QueuedConnection);
    QObject::connect(
        observed, &MediaItem::failedToPlayToEnd, subscription_.get(),
        [counts = counts_](const MediaError&) { ++counts->failures; }, Qt::QueuedConnection);
}

SmokeItemNotices::~SmokeItemNotices() = default;

} // namespace ferrotune
