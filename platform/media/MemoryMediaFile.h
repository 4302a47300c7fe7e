#pragma once

// Media bytes kept in memory and opened by a player like a local file: an
// anonymous memory file of this process, reached through its descriptor's
// path. Nothing is written to any folder, and the bytes go with the object,
// or with the process however it ends.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace ferrotune {

class MemoryMediaFile {
public:
    // The bytes in a new memory file named name (a label only); nullptr
    // with *error set when the system refused.
    static std::unique_ptr<MemoryMediaFile> create(const QString& name, const QByteArray& bytes,
                                                   QString* error = nullptr);

    MemoryMediaFile(const MemoryMediaFile&) = delete;
    MemoryMediaFile& operator=(const MemoryMediaFile&) = delete;
    ~MemoryMediaFile();

    // A local-file address that opens the bytes, valid while this object
    // lives and only inside this process.
    QUrl url() const;

private:
    explicit MemoryMediaFile(int descriptor);

    const int descriptor_;
};

} // namespace ferrotune
