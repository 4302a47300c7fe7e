// The built-in site provider: parsing a 1 MB listing page and a 300 KB issue
// page (bytes per second), and crawling a loopback copy of the site of about
// 200 listing pages into a directory.

#include <io/http/BoundedHTTPClient.h>
#include <providers/client/IndieCatalogClient.h>
#include <providers/site/IndieSite.h>
#include <providers/site/PageParser.h>
#include <testsupport/IndieTestSite.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

const QString mediaHost = QString::fromLatin1(IndieSite::mediaHost);

// A listing page of 100 issues grown to about 1 MB with the markup around
// them that a real page carries.
QString largeListingPage()
{
    const IndieSiteTable table = generatedIndieSiteTable(1, 100, 1, 100, mediaHost);
    QString html = *IndieSitePages::listing(table, QStringLiteral("G1"), 1);
    const QString filler = QStringLiteral("<div class=\"meta\"><span>推荐</span><a href=\"/music/G1/%1\">%1</a></div>\n");
    int number = 2;
    while (html.toUtf8().size() < 1'000'000) {
        html.insert(html.size() / 2, filler.arg(number++ % 900 + 2));
    }
    return html;
}

QString largeIssuePage()
{
    IndieSiteTable table = generatedIndieSiteTable(1, 1, 40, 10, mediaHost);
    return IndieSitePages::issue(table.issues.front(), 300'000 - 40 * 260);
}

void BM_ParseListingPage(benchmark::State& state)
{
    const QString html = largeListingPage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PageParser::collectionPage(html, QStringLiteral("G1"), 1));
    }
    state.SetBytesProcessed(state.iterations() * html.toUtf8().size());
}
BENCHMARK(BM_ParseListingPage)->Unit(benchmark::kMillisecond);

void BM_ParseIssuePage(benchmark::State& state)
{
    const QString html = largeIssuePage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PageParser::songs(html));
    }
    state.SetBytesProcessed(state.iterations() * html.toUtf8().size());
}
BENCHMARK(BM_ParseIssuePage)->Unit(benchmark::kMillisecond);

// 10 named groups of 50 issues and 50 more only in "all", 5 per listing page:
// 100 + 110 listing pages and the root.
void BM_CrawlFixtureSite(benchmark::State& state)
{
    IndieTestSite site(generatedIndieSiteTable(10, 50, 3, 5, mediaHost));
    BoundedHTTPClient::Configuration configuration;
    configuration.sslConfiguration = LoopbackServer::trustingConfiguration();
    for (auto _ : state) {
        QTemporaryDir cache;
        IndieCatalogClient client(IndieCatalogClient::Options{cache.path(), site.baseURL(), false, &Clock::system(), {}},
                                  std::make_shared<BoundedHTTPClient>(configuration));
        benchmark::DoNotOptimize(runTask(client.refreshDirectoryIndex({}), std::chrono::seconds(120)));
    }
    state.counters["pages"] = double(site.requestCount()) / double(state.iterations());
}
BENCHMARK(BM_CrawlFixtureSite)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
