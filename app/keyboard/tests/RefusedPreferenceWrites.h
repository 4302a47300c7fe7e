#pragma once

#include <platform/preferences/PreferencesStore.h>

namespace ferrotune::testing {

// Makes every preferences file write after the first `allowed` ones fail, as
// a full or read-only disk would, while it lives.
struct RefusedPreferenceWrites {
    explicit RefusedPreferenceWrites(int allowed = 0)
    {
        JsonFilePreferencesStore::setWriteHookForTesting(
            [allowed, writes = 0](const QString&) mutable { return writes++ < allowed; });
    }
    ~RefusedPreferenceWrites() { JsonFilePreferencesStore::setWriteHookForTesting({}); }
    RefusedPreferenceWrites(const RefusedPreferenceWrites&) = delete;
    RefusedPreferenceWrites& operator=(const RefusedPreferenceWrites&) = delete;
};

} // namespace ferrotune::testing
