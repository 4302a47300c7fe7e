/*
 * Generates a music site's HTML from a table and serves it over a loopback server. A request
 * enters through answer(), which looks up a fault for its path and then responds itself, hands the
 * exchange to held_, or calls serve(). serve() gets the page from body(), which prefers a page set
 * by the test and otherwise builds the root, listing or issue page from the table. Pages are built
 * per request, so a changed table shows in the next answer.
 */
#include <testsupport/IndieTestSite.h>

#include <runtime/json/Json.h>

#include <algorithm>

namespace ferrotune::testing {

namespace {

// Reserved group id: issueIDs() resolves it to the whole issue list before it looks at the named
// groups.
const QString allID = QStringLiteral("all");
const QByteArray htmlType = "text/html; charset=utf-8";

// The ampersand must be replaced first. Done last, it would also hit the entities just written,
// turning "<" into "&amp;lt;" instead of "&lt;".
QString escaped(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"))
        .replace(QLatin1Char('"'), QLatin1String("&quot;"));
}

// The result includes the surrounding quotes, so it can be pasted as a string literal into a
// script or a JSON line: a"b becomes "a\"b".
QString jsonText(const QString& text)
{
    return QString::fromStdString(Json(text.toStdString()).dump());
}

QString songLine(const IndieSiteSong& song)
{
    Json record = Json::object();
    record["id"] = song.id.toStdString();
    record["title"] = song.title.toStdString();
    record["artist"] = song.artist.toStdString();
    record["src"] = song.src.toStdString();
    record["songNo"] = song.songNo;
    record["duration"] = song.duration.toStdString();
    record["cover"] = "x";
    // dump() without an indent writes no line breaks, which keeps a song on one payload line.
    return QString::fromStdString(record.dump());
}

// The payload text cut into pushes of at most 160 characters.
QString payloadScripts(const QString& payload)
{
    QString scripts;
    // Cuts fall at fixed positions regardless of line ends, so a song record can be split between
    // two pushes and a reader has to join the strings before separating lines. A payload of 400
    // characters gives pieces of 160, 160 and 80.
    for (qsizetype start = 0; start < payload.size(); start += 160) {
        scripts += QStringLiteral("<script>self.__next_f.push([1,%1])</script>\n").arg(jsonText(payload.mid(start, 160)));
    }
    return scripts;
}

QString issuePageWith(const IndieSiteIssue& issue, const QString& payload, int padding)
{
    QString html = QStringLiteral("<!DOCTYPE html><html><head><title>%1</title></head><body>\n").arg(escaped(issue.title));
    // Both values go into one arg() call, which substitutes in a single pass, so a title that
    // contains "%2" is not taken for the padding's placeholder.
    html += QStringLiteral("<main><h1>%1</h1>%2</main>\n").arg(escaped(issue.title), QString(padding, QLatin1Char(' ')));
    html += QStringLiteral("<script>self.__next_f.push([0])</script>\n");
    return html + payloadScripts(payload) + QStringLiteral("</body></html>\n");
}

// The pointer refers into table.issues and is valid only until that vector changes; null means no
// issue has the id.
const IndieSiteIssue* findIssue(const IndieSiteTable& table, const QString& id)
{
    const auto found = std::find_if(table.issues.begin(), table.issues.end(),
                                    [&](const IndieSiteIssue& issue) { return issue.id == id; });
    return found == table.issues.end() ? nullptr : &*found;
}

// For a count of 3 the songs come out numbered 3, 1, 2, and songNo carries that number. A reader
// that keeps page order instead of sorting by songNo gives a different result. A count of 0 gives
// an empty list.
std::vector<IndieSiteSong> songsFor(const QString& issueID, int count, const QString& mediaHost)
{
    std::vector<IndieSiteSong> songs;
    for (int index = 0; index < count; ++index) {
        // Numbered out of page order: the last song comes first.
        const int number = index == 0 ? count : index;
        // The number is padded to two digits: issue 101 with number 3 gives "10103".
        const QString id = QStringLiteral("%1%2").arg(issueID).arg(number, 2, 10, QLatin1Char('0'));
        songs.push_back(IndieSiteSong{id, QStringLiteral("Song %1 of %2").arg(number).arg(issueID),
                                      QStringLiteral("Artist %1").arg(number), number,
                                      QStringLiteral("https://%1/audio/%2/%3.mp3").arg(mediaHost, issueID, id)});
    }
    return songs;
}

} // namespace

IndieSiteTable smallIndieSiteTable(const QString& mediaHost)
{
    IndieSiteTable table;
    const char* titles[] = {"晨雾 &amp; 村庄", "河边", "远行", "秋信", "夜行列车", "回声", "街道", "霓虹", "旧磁带"};
    for (int index = 0; index < 9; ++index) {
        const QString id = QString::number(101 + index);
        table.issues.push_back(IndieSiteIssue{id, QStringLiteral("Vol. %1 %2").arg(id, QString::fromUtf8(titles[index])),
                                              songsFor(id, 3, mediaHost)});
    }
    // Issue 105 is in both Folk and Rock, and 102 in both Folk and Jazz, so readers meet the same
    // issue under several groups.
    table.groups = {
        {QStringLiteral("Folk"), QStringLiteral("民谣"),
         {QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("103"), QStringLiteral("104"),
          QStringLiteral("105"), QStringLiteral("106"), QStringLiteral("107")}},
        {QStringLiteral("Rock"), QStringLiteral("摇滚"), {QStringLiteral("105"), QStringLiteral("108")}},
        {QStringLiteral("Jazz"), QStringLiteral("爵士"), {QStringLiteral("102")}},
    };
    // 109 is in no named group; 108 only in Rock.
    table.issues.push_back(table.issues.front());
    // With the first issue already copied to the back, this leaves 102 to 109 followed by 101, so
    // the order of "all" differs from ascending ids.
    table.issues.erase(table.issues.begin());
    return table;
}

IndieSiteTable generatedIndieSiteTable(int groups, int issuesPerGroup, int songsPerIssue, int issuesPerPage,
                                       const QString& mediaHost)
{
    IndieSiteTable table;
    table.issuesPerPage = issuesPerPage;
    int next = 1;
    // Runs one round more than there are groups, and next is not reset between rounds, so no id
    // repeats. With 2 groups of 3 issues, G1 gets 1 to 3, G2 gets 4 to 6, and 7 to 9 belong to no
    // group.
    for (int group = 0; group <= groups; ++group) {
        IndieSiteGroup named{QStringLiteral("G%1").arg(group + 1), QStringLiteral("分类 %1").arg(group + 1), {}};
        for (int index = 0; index < issuesPerGroup; ++index, ++next) {
            const QString id = QString::number(next);
            table.issues.push_back(
                IndieSiteIssue{id, QStringLiteral("Vol. %1").arg(id), songsFor(id, songsPerIssue, mediaHost)});
            named.issueIDs.push_back(id);
        }
        // The last batch is listed only by "all".
        if (group < groups) {
            table.groups.push_back(std::move(named));
        }
    }
    return table;
}

namespace IndieSitePages {

std::vector<QString> issueIDs(const IndieSiteTable& table, const QString& groupID)
{
    if (groupID == allID) {
        std::vector<QString> ids;
        for (const IndieSiteIssue& issue : table.issues) {
            ids.push_back(issue.id);
        }
        return ids;
    }
    for (const IndieSiteGroup& group : table.groups) {
        if (group.id == groupID) {
            return group.issueIDs;
        }
    }
    // An unknown group gives an empty list, which listing() turns into an absent page.
    return {};
}

QString root(const IndieSiteTable& table)
{
    QString html = QStringLiteral("<!DOCTYPE html><html><body><nav class=\"genres\">\n");
    html += QStringLiteral("<a class=\"logo\" href=\"/\"><img src=\"/logo.png\"></a>\n");
    // Only the link depends on this flag; the listing at /music/all is served either way.
    if (table.listsAll) {
        html += QStringLiteral("<a class=\"genre\" href=\"/music/all\">全部</a>\n");
    }
    for (const IndieSiteGroup& group : table.groups) {
        html += QStringLiteral("<a class=\"genre\" href=\"/music/%1\"><span>%2</span></a>\n")
                    .arg(group.id, escaped(group.title));
    }
    return html + QStringLiteral("</nav><a href=\"/vol/1\">latest</a></body></html>\n");
}

std::optional<QString> listing(const IndieSiteTable& table, const QString& groupID, int number)
{
    const std::vector<QString> ids = issueIDs(table, groupID);
    // At least 1, so the division below cannot be by zero.
    const int perPage = std::max(1, table.issuesPerPage);
    // Rounds up: 7 issues at 3 per page give (7 + 2) / 3 = 3 pages.
    const int pageCount = std::max(1, int((ids.size() + perPage - 1) / perPage));
    if (ids.empty() || number < 1 || number > pageCount) {
        return std::nullopt;
    }
    QString html = QStringLiteral("<!DOCTYPE html><html><body><div class=\"issues\">\n");
    // Page 3 of 7 issues at 3 per page starts at index 6 and stops at the end of the list, showing
    // one issue.
    for (std::size_t index = std::size_t(number - 1) * perPage; index < ids.size() && index < std::size_t(number) * perPage;
         ++index) {
        const IndieSiteIssue* issue = findIssue(table, ids[index]);
        // An id listed by a group but absent from the issues is shown with the id as its title.
        const QString title = issue ? issue->title : ids[index];
        html += QStringLiteral("<a class=\"vol\" href=\"/vol/%1\"><img class=\"cover\" src=\"https://%2/covers/%1.jpg?w=1&amp;h=1\">"
                               "<div class=\"Journal_title_background\">\n<p class=\"title\">%3</p></div></a>\n")
                    .arg(ids[index], QStringLiteral("media.queyue.net"), title);
    }
    html += QStringLiteral("</div><div class=\"pager\">");
    for (int page = 1; page <= pageCount; ++page) {
        // The first page is linked without a number, although body() also answers the form ending
        // in /1 with the same page.
        const QString target = page == 1 ? QStringLiteral("/music/%1").arg(groupID)
                                         : QStringLiteral("/music/%1/%2").arg(groupID).arg(page);
        html += QStringLiteral("<a href=\"%1\">%2</a>").arg(target).arg(page);
    }
    return html + QStringLiteral("</div></body></html>\n");
}

QString issue(const IndieSiteIssue& issue, int padding)
{
    QString payload = QStringLiteral("0:[\"$\",\"html\",null,{\"lang\":\"zh\"}]\n");
    int line = 1;
    for (const IndieSiteSong& song : issue.songs) {
        payload += QStringLiteral("%1:%2\n").arg(line++, 0, 16).arg(songLine(song));
    }
    payload += QStringLiteral("%1:{\"vol\":%2}\n").arg(line, 0, 16).arg(jsonText(issue.id));
    return issuePageWith(issue, payload, padding);
}

} // namespace IndieSitePages

IndieTestSite::IndieTestSite(IndieSiteTable table)
    : table_(std::make_shared<IndieSiteTable>(std::move(table))),
      faults_(std::make_shared<std::map<QString, Fault>>()),
      pages_(std::make_shared<std::map<QString, QByteArray>>())
{
    // The handler keeps this object's address, so the site must stay where it was built while the
    // server can call it.
    server_.setHandler([this](ExchangePtr exchange) { answer(exchange); });
}

QUrl IndieTestSite::baseURL() const
{
    return QUrl(QStringLiteral("https://") + server_.host());
}

void IndieTestSite::setTable(IndieSiteTable table)
{
    *table_ = std::move(table);
}

void IndieTestSite::setFault(const QString& path, Fault fault)
{
    // Holds one fault per path, and a second call replaces the first. The path must equal the
    // request's path exactly, such as "/vol/101".
    faults_->insert_or_assign(path, fault);
}

void IndieTestSite::clearFault(const QString& path)
{
    faults_->erase(path);
}

void IndieTestSite::setPage(const QString& path, QByteArray body)
{
    pages_->insert_or_assign(path, std::move(body));
}

int IndieTestSite::requestCount(const QString& path) const
{
    const QByteArray wanted = path.toUtf8();
    const QList<ReceivedRequest> requests = server_.requests();
    return int(std::count_if(requests.begin(), requests.end(),
                             [&](const ReceivedRequest& request) { return request.path() == wanted; }));
}

std::optional<QByteArray> IndieTestSite::body(const QString& path) const
{
    // A page set by the test is chosen before the table and before the two payload faults below,
    // so those have no effect on such a path. The other faults are applied in answer() and still
    // do.
    if (const auto page = pages_->find(path); page != pages_->end()) {
        return page->second;
    }
    if (path == QLatin1String("/")) {
        return IndieSitePages::root(*table_).toUtf8();
    }
    // The leading slash yields an empty first part: "/music/Folk/2" splits into "", "music",
    // "Folk" and "2", so a listing has three parts, or four with a page number.
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() >= 3 && parts.size() <= 4 && parts[1] == QLatin1String("music")) {
        bool numbered = true;
        // Text that is not a number clears numbered and leads to no page; this includes the empty
        // last part of "/music/Folk/".
        const int number = parts.size() == 4 ? parts[3].toInt(&numbered) : 1;
        const auto html = numbered ? IndieSitePages::listing(*table_, parts[2], number) : std::nullopt;
        return html ? std::optional<QByteArray>(html->toUtf8()) : std::nullopt;
    }
    if (parts.size() == 3 && parts[1] == QLatin1String("vol")) {
        if (const IndieSiteIssue* issue = findIssue(*table_, parts[2])) {
            // The payload faults are applied here because they need the issue, for its title or
            // page frame. Set on a root or listing path, they leave the normal page unchanged.
            const auto fault = faults_->find(path);
            if (fault != faults_->end() && fault->second == Fault::missingPayload) {
                return QByteArray("<html><body><h1>") + issue->title.toUtf8() + "</h1></body></html>";
            }
            if (fault != faults_->end() && fault->second == Fault::brokenJSON) {
                return issuePageWith(*issue, QStringLiteral("1:{\"id\":\"1\",\"title\":\n2:[broken\n"), 0).toUtf8();
            }
            return IndieSitePages::issue(*issue, table_->issuePadding).toUtf8();
        }
    }
    return std::nullopt;
}

// Goes straight to body() without looking at the held fault, so a test can answer a held exchange
// with it while the fault is still set, and the exchange is not held again.
void IndieTestSite::serve(const ExchangePtr& exchange) const
{
    const auto found = body(QString::fromUtf8(exchange->request().path()));
    if (!found) {
        exchange->respond(404, "not found", {{"Content-Type", htmlType}});
        return;
    }
    exchange->respond(200, *found, {{"Content-Type", htmlType}});
}

void IndieTestSite::answer(const ExchangePtr& exchange) const
{
    const QString path = QString::fromUtf8(exchange->request().path());
    const auto fault = faults_->find(path);
    if (fault == faults_->end()) {
        serve(exchange);
        return;
    }
    switch (fault->second) {
    case Fault::missingPayload:
    case Fault::brokenJSON:
        serve(exchange);
        return;
    case Fault::oversized:
        // One byte more than 4 MiB, which is 4 * 1024 * 1024 = 4194304.
        exchange->respond(200, QByteArray(4'194'305, 'x'), {{"Content-Type", htmlType}});
        return;
    case Fault::notUTF8:
        // The byte 0xFF never occurs in UTF-8, so strict decoding must fail, and the content type
        // names no charset that could explain the bytes.
        exchange->respond(200, QByteArray("<html>\xB8\xE8\xC7\xFA \xff\xfe</html>"), {{"Content-Type", "text/html"}});
        return;
    case Fault::serverError:
        exchange->respond(500, "busy", {{"Content-Type", htmlType}});
        return;
    case Fault::wrongType:
        // Status and body stay those of the normal page, so only the content type can make a
        // reader reject it; a path without a page gets "{}".
        exchange->respond(200, body(path).value_or(QByteArray("{}")), {{"Content-Type", "application/json"}});
        return;
    case Fault::held:
        // No response is sent here; the exchange stays open until the test answers it.
        held_.handler()(exchange);
        return;
    }
}

} // namespace ferrotune::testing
