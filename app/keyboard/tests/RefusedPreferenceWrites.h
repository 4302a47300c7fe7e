#pragma once

#include <platform/preferences/PreferencesStore.h>

namespace ferrotune::testing {

// Makes every preferences file write fail, as a full or read-only disk
// would, while it lives.
struct RefusedPreferenceWrites {
    RefusedPreferenceWrites()
    {
        JsonFilePreferencesStore::setWriteHookForTesting([](const QString&) { return false; });
    }
    ~RefusedPreferenceWrites() { JsonFilePreferencesStore::setWriteHookForTesting({}); }
    RefusedPreferenceWrites(const RefusedPreferenceWrites&) = delete;
    RefusedPreferenceWrites& operator=(const RefusedPreferenceWrites&) = delete;
};

} // namespace ferrotune::testing
