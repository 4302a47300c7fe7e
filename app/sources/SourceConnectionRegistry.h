#pragma once

// The user's source connections: an ordered list of connections, each with a
// generated id, its canonical endpoint and an optional display name, plus the
// id of the active one. A plain value; SourceConnectionStore reads, checks and
// writes it.

#include <QString>

#include <optional>
#include <vector>

namespace ferrotune {

struct SourceConnectionRegistry {
    struct Entry {
        // 36 upper-case characters of a random UUID, made when the connection
        // is added.
        QString id;
        // The canonical base URL of the service: "https://host[:port]".
        QString endpoint;
        // The user's name for it, in its validated form.
        std::optional<QString> name;

        // The name when there is one; else the endpoint's host (with ":port"
        // when it has an explicit port); else a fixed fallback.
        QString title() const;

        bool operator==(const Entry&) const = default;
    };

    std::vector<Entry> entries;
    std::optional<QString> activeID;

    // The first entry whose id is activeID; null when there is none.
    const Entry* active() const;
    // The first entry with the id; null when there is none.
    const Entry* entry(const QString& id) const;

    bool operator==(const SourceConnectionRegistry&) const = default;
};

} // namespace ferrotune
