// The fault-seeding tool's own test source. Every operator has its sites
// here; the comments hold text that the operators must leave alone:
// if (a < b && c == d) return true; note("x"); x.artworkHosts; Column::song 42
#include <string>
#define LIMIT 5

namespace fixture {

enum class Column { group, collection, song };

struct Hosts {
    std::string mediaHosts;
    std::string artworkHosts;
    int retries = 3;
};

void note(const std::string& text);
int pick(int first, int second);

/* A block comment: a > b || !ready; note("hidden"); Column::group */
int body(const Hosts& hosts, int count, bool ready)
{
    if (count >= 2 && ready) {
        note(hosts.artworkHosts);
    }
    note("Key"); // a trailing comment: count != 7
    while (count > LIMIT) {
        count -= 1;
    }
    bool quiet = false;
    int limit = quiet ? 0 : hosts.retries;
    int total = pick(count, limit);
    qCWarning(lc) << "could not reach" << hosts.mediaHosts;
    return total == 0 ? static_cast<int>(Column::collection) : 1;
}

} // namespace fixture
