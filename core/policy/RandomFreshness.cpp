/*
 * Scores how recently a song and its collection were played, counting missing entries as 0.
 */
#include <core/policy/RandomFreshness.h>

namespace ferrotune {

std::int64_t RandomFreshness::collectionPenalty(const QString& collectionID) const
{
    return collections.value(collectionID, 0);
}

std::int64_t RandomFreshness::penalty(const MediaIdentity& identity, const QString& collectionID) const
{
    // Song value 2 and collection value 3 give 515.
    return tracks.value(identity, 0) * 256 + collectionPenalty(collectionID);
}

} // namespace ferrotune
