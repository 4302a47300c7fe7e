#pragma once

// The SQLite C API as the metadata store uses it: a failure type that never
// leaves the store, the result codes it tells apart, and a prepared statement
// that finalises itself.

#include <QByteArray>

#include <sqlite3.h>

namespace ferrotune::sqlite {

// Any failure inside the store: an SQLite result code that was not the one
// required, a failed prepare or a failed file check. It never leaves the store.
struct Failure {
    int code = SQLITE_ERROR;
};

// The file is damaged: it is rebuilt rather than given up on.
inline bool isCorruption(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Another connection holds a lock: worth trying again on the next operation.
inline bool isContention(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

inline void execute(sqlite3* database, const char* sql)
{
    const int code = sqlite3_exec(database, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        throw Failure{code};
    }
}

// One prepared statement, finalised when it goes out of scope. Text and blob
// parameters are copied by SQLite.
class Statement {
public:
    Statement(sqlite3* database, const char* sql)
    {
        const int code = sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr);
        if (code != SQLITE_OK || statement_ == nullptr) {
            sqlite3_finalize(statement_);
            throw Failure{code == SQLITE_OK ? SQLITE_ERROR : code};
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds UTF-8 text with its byte length (embedded U+0000 included).
    void bindText(int index, const QByteArray& utf8)
    {
        check(sqlite3_bind_text64(statement_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                  SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    void bindBlob(int index, const QByteArray& bytes)
    {
        check(sqlite3_bind_blob64(statement_, index, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()),
                                  SQLITE_TRANSIENT));
    }
    void bindInteger(int index, qint64 value) { check(sqlite3_bind_int64(statement_, index, value)); }
    void bindReal(int index, double value) { check(sqlite3_bind_double(statement_, index, value)); }

    // True for a row, false at completion; anything else fails.
    bool step()
    {
        const int code = sqlite3_step(statement_);
        if (code == SQLITE_ROW) {
            return true;
        }
        if (code == SQLITE_DONE) {
            return false;
        }
        throw Failure{code};
    }
    // Requires completion (no row).
    void run()
    {
        if (step()) {
            throw Failure{SQLITE_MISUSE};
        }
    }
    void resetAndClear()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    qint64 integer(int column) const { return sqlite3_column_int64(statement_, column); }
    // The column's bytes as they are stored (text is not converted), with 64
    // bytes of spare capacity after them: a vectorised JSON reader scans a
    // little past the end of its text, and reads bytes with that room where
    // they lie instead of copying them.
    QByteArray bytes(int column) const
    {
        const void* data = sqlite3_column_blob(statement_, column);
        const int length = sqlite3_column_bytes(statement_, column);
        if (data == nullptr || length <= 0) {
            return {};
        }
        constexpr qsizetype slack = 64;
        QByteArray result;
        result.reserve(qsizetype(length) + slack);
        result.append(static_cast<const char*>(data), length);
        return result;
    }

private:
    static void check(int code)
    {
        if (code != SQLITE_OK) {
            throw Failure{code};
        }
    }

    sqlite3_stmt* statement_ = nullptr;
};

} // namespace ferrotune::sqlite
