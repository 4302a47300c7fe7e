#pragma once

// A small copy of the outside music site's page formats on a loopback HTTPS
// server, generated from a table: the root page linking every group (with
// "all" unless the table says otherwise), each group's listing pages with
// their numbered-page links, and issue pages whose songs sit in the script
// payload. Single pages can be made to fail (no payload, broken JSON, too
// large, not UTF-8, another status or type) or to wait until the test answers
// them. Built without GoogleTest, so benchmarks use it too.

#include <testsupport/LoopbackServer.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune::testing {

struct IndieSiteSong {
    QString id;
    QString title;
    QString artist;
    std::int64_t songNo = 1;
    // The audio address as the page gives it.
    QString src;
    QString duration = QStringLiteral("03:30");
};

struct IndieSiteIssue {
    QString id; // digits
    QString title;
    std::vector<IndieSiteSong> songs;
};

struct IndieSiteGroup {
    QString id;
    QString title;
    // The issues its listing shows, in order; never empty.
    std::vector<QString> issueIDs;
};

struct IndieSiteTable {
    // The named groups in root-page order.
    std::vector<IndieSiteGroup> groups;
    // Every issue, in the order the group "all" lists them.
    std::vector<IndieSiteIssue> issues;
    // Whether the root page links to the group "all" (first).
    bool listsAll = true;
    // Issues per listing page.
    int issuesPerPage = 3;
    // Extra bytes of markup on every issue page (for sizing benchmarks).
    int issuePadding = 0;
};

// Groups Folk (7 issues: 3 listing pages), Rock (2) and Jazz (1), nine issues
// in all of which two are in no named group; each issue has three songs on
// the media host, numbered out of page order.
IndieSiteTable smallIndieSiteTable(const QString& mediaHost);
// groups named G1... with issuesPerGroup issues each (no issue in two groups,
// plus issuesPerGroup in no group), songsPerIssue songs per issue.
IndieSiteTable generatedIndieSiteTable(int groups, int issuesPerGroup, int songsPerIssue, int issuesPerPage,
                                       const QString& mediaHost);

// The pages of a table, as the site writes them.
namespace IndieSitePages {
QString root(const IndieSiteTable& table);
// Page number (from 1) of a group's listing, "all" included; absent for an
// unknown group or page.
std::optional<QString> listing(const IndieSiteTable& table, const QString& groupID, int number);
QString issue(const IndieSiteIssue& issue, int padding = 0);
// The issues of the group ("all": every issue), in listing order.
std::vector<QString> issueIDs(const IndieSiteTable& table, const QString& groupID);
} // namespace IndieSitePages

class IndieTestSite {
public:
    enum class Fault {
        missingPayload, // an issue page without script payload
        brokenJSON,     // payload lines that do not decode
        oversized,      // a body over 4 MiB
        notUTF8,        // a body in another encoding
        serverError,    // status 500
        wrongType,      // "application/json"
        held,           // kept until the test answers it through held()
    };

    explicit IndieTestSite(IndieSiteTable table);

    QUrl baseURL() const; // https://<loopback address>, no trailing slash
    LoopbackServer& server() { return server_; }
    const IndieSiteTable& table() const { return *table_; }
    // Later requests see the new table.
    void setTable(IndieSiteTable table);

    void setFault(const QString& path, Fault fault);
    void clearFault(const QString& path);
    // Answers the path with this body (text/html) instead of the table's page.
    void setPage(const QString& path, QByteArray body);

    // Requests of held pages, in arrival order.
    HeldExchanges& held() { return held_; }
    // Answers a held request with the page the table gives for its path.
    void serve(const ExchangePtr& exchange) const;

    int requestCount(const QString& path) const;
    int requestCount() const { return server_.requestCount(); }

private:
    std::optional<QByteArray> body(const QString& path) const;
    void answer(const ExchangePtr& exchange) const;

    LoopbackServer server_;
    std::shared_ptr<IndieSiteTable> table_;
    std::shared_ptr<std::map<QString, Fault>> faults_;
    std::shared_ptr<std::map<QString, QByteArray>> pages_;
    HeldExchanges held_;
};

} // namespace ferrotune::testing
