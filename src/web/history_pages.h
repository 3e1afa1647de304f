#pragma once
// The traffic history in the web panel and on the terminal, without HTTP: query parameters in; status,
// content type and body out. The routes are
//   GET /history       the page: bars of each adapter's own total (by=hour|day|month) and the top items
//                      of one period (at)
//   GET /history.js    its script
//   GET /history.csv   rows of from, to, by and the optional adapter and item
//   GET /history.json  the same rows as one JSON array
// Each request reads the file through a connection of its own, read-only, beside the writer.
#include "history/history_store.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nivo {

class PanelRoutes;

struct HistoryAnswer {
    int status = 200;
    std::string contentType;
    std::string body;
};

// A query parameter by name; empty when absent.
using HistoryParam = std::function<std::string(std::string_view name)>;

// Where the history lives and what its writer last reported.
struct HistorySource {
    std::string path;
    std::function<std::string()> problem; // "" while writing works; may be empty
};

HistoryAnswer historyPage(const HistorySource& source, const HistoryParam& param, const std::string& token,
                          std::int64_t now);
const char* historyScript();
HistoryAnswer historyExport(const HistorySource& source, const HistoryParam& param, bool json,
                            std::int64_t now);

// The range and level of an export; false with the reason when a parameter is wrong. Without from/to
// the range is the last 48 hours, 31 days or 12 months up to now.
bool parseHistoryQuery(const HistoryParam& param, std::int64_t now, HistoryQuery& query, std::string& error);

// One row per period, adapter and item: CSV with a header line, a JSON array, or a terminal table. A row
// with an empty item is the adapter's own total, from its interface counters.
std::string historyCsv(const std::vector<HistoryRow>& rows);
std::string historyJson(const std::vector<HistoryRow>& rows);
std::string historyTable(const std::vector<HistoryRow>& rows);

// GET /history, /history.js, /history.csv and /history.json on the panel's routes, behind its guard.
void addHistoryRoutes(PanelRoutes& routes, HistorySource source, const std::string& token);

// `history.sqlite` in the folder of --config DIR, else in $XDG_STATE_HOME/nivo or ~/.local/state/nivo.
std::string historyDatabasePath(const std::string& configDir);

} // namespace nivo
