/*
 * Answers history requests with an HTML page, its script, or the rows as CSV or JSON, and supplies
 * the query parser and text formats the terminal command uses too. An export turns parameters into
 * a checked query, opens a reader for that one request and formats the rows it gets. The page
 * instead builds two views itself: a table of the largest items in one period, and chart data
 * embedded as JSON that the script draws in the browser. Element ids, the period's text and the
 * JSON field names tie page and script together, so they must change in step.
 */
#include "web/history_pages.h"

#include "base/text_format.h"
#include "history/history_recorder.h"
#include "panel/html_panel_document.h"
#include "web/json_text.h"
#include "web/panel_routes.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace nivo {

namespace {

constexpr int kBadRequest = 400;
constexpr int kUnavailable = 503;
// This limit applies to each adapter separately, not to the whole table.
constexpr std::size_t kTopItems = 20;

// How many periods the page and a default export show.
int periodsShown(HistoryLevel level)
{
    switch (level) {
    case HistoryLevel::Hour:
        return 48;
    case HistoryLevel::Day:
        return 31;
    default:
        return 12;
    }
}

HistoryAnswer plain(int status, const std::string& text)
{
    return {status, "text/plain; charset=utf-8", text + "\n"};
}

// A cell a spreadsheet shows as text: quoted when it must be, and never read as a formula.
std::string csvCell(const std::string& text)
{
    std::string cell = text;
    // The apostrophe goes in before quoting is considered, so a cell needing both gets it inside
    // the quotes: =a,b becomes "'=a,b". A name that merely starts with a minus sign is prefixed as
    // well.
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos)
        cell.insert(0, "'");
    // Only a comma, a quote or a line break forces quoting; other cells go out bare.
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    // A quote inside a quoted cell is written twice, so a"b becomes "a""b".
    for (const char c : cell)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

bool openReader(const HistorySource& source, HistoryStore& store, std::string& problem)
{
    return store.openForReading(source.path, 1000, problem);
}

// The callback may be unset, and calling an empty std::function throws, so that case is reported
// as no problem.
std::string writerProblem(const HistorySource& source)
{
    return source.problem ? source.problem() : std::string();
}

} // namespace

// The first usable place wins: the given folder, then the state folder, then the home folder.
// Nothing is created or checked on disk here.
std::string historyDatabasePath(const std::string& configDir)
{
    if (!configDir.empty())
        return configDir + "/history.sqlite";
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as an empty one is, since it would make the location
    // depend on the working directory.
    if (state && *state == '/')
        return std::string(state) + "/nivo/history.sqlite";
    const char* home = std::getenv("HOME");
    // Without a usable HOME the path starts at the current directory:
    // ./.local/state/nivo/history.sqlite.
    return std::string(home && *home ? home : ".") + "/.local/state/nivo/history.sqlite";
}

// Fills in the level and a default range first, then lets the parameters override it. On failure
// the query may already be partly changed, so callers must not use it.
bool parseHistoryQuery(const HistoryParam& param, std::int64_t now, HistoryQuery& query, std::string& error)
{
    const std::string by = param("by");
    if (!by.empty() && !parseHistoryLevel(by, query.level)) {
        error = "by is hour, day or month";
        return false;
    }
    if (by.empty())
        query.level = HistoryLevel::Day;
    // The end is exclusive and lies after the running period, so that period is part of the range.
    // By hour at 19:30 on 16 December, `to` is 20:00 that day and `from` is 20:00 on the 14th: 47
    // earlier hours plus the running one make 48.
    query.to = nextPeriod(query.level, periodStart(query.level, now));
    query.from = periodsBefore(query.level, now, periodsShown(query.level) - 1);
    // Each name is paired with the field it overwrites, and an absent parameter leaves the default
    // there. Times given explicitly are not rounded to a period here.
    for (const auto& [name, target] : {std::pair<const char*, std::int64_t*>{"from", &query.from},
                                       std::pair<const char*, std::int64_t*>{"to", &query.to}}) {
        const std::string text = param(name);
        if (!text.empty() && !parseIsoTime(text, *target)) {
            error = std::string(name) + " is a UTC time such as 2026-12-16 or 2026-12-16T19:00:00Z";
            return false;
        }
    }
    // This runs after both overrides because one given bound can clash with the other's default,
    // such as a `from` in the future. Equal bounds are refused too, as the range would be empty.
    if (query.from >= query.to) {
        error = "from is before to";
        return false;
    }
    const std::string adapter = param("adapter");
    const std::string item = param("item");
    // An empty parameter cannot be told from an absent one, so `item=` sets no filter rather than
    // asking for the rows whose item is empty.
    if (!adapter.empty())
        query.adapter = adapter;
    if (!item.empty())
        query.item = item;
    return true;
}

// Lines end in CRLF, the usual CSV line ending. Only the two names pass through csvCell, since
// times and unsigned counts need no quoting.
std::string historyCsv(const std::vector<HistoryRow>& rows)
{
    std::string text = "period,adapter,item,receive,transmit\r\n";
    for (const HistoryRow& row : rows) {
        text.append(isoTime(row.period)).append(",").append(csvCell(row.adapter)).append(",");
        text.append(csvCell(row.item)).append(",").append(std::to_string(row.receive)).append(",");
        text.append(std::to_string(row.transmit)).append("\r\n");
    }
    return text;
}

std::string historyJson(const std::vector<HistoryRow>& rows)
{
    std::string text = "[";
    for (const HistoryRow& row : rows) {
        // The text is one character long only before the first row, so the length decides whether
        // a comma is due. No rows at all still give a valid empty array.
        text.append(text.size() > 1 ? ",\n" : "\n");
        text.append("{\"period\":\"").append(isoTime(row.period)).append("\",\"adapter\":");
        text.append(jsonString(row.adapter)).append(",\"item\":").append(jsonString(row.item));
        text.append(",\"receive\":").append(std::to_string(row.receive));
        text.append(",\"transmit\":").append(std::to_string(row.transmit)).append("}");
    }
    return text + "\n]\n";
}

std::string historyTable(const std::vector<HistoryRow>& rows)
{
    // The starting widths are the lengths of the headings "adapter" and "item". As no cell is
    // longer than its column, the unsigned subtractions in the padding below cannot wrap.
    std::size_t adapterWidth = 7;
    std::size_t itemWidth = 4;
    for (const HistoryRow& row : rows) {
        adapterWidth = std::max(adapterWidth, row.adapter.size());
        itemWidth = std::max(itemWidth, row.item.size());
    }
    const auto line = [&](const std::string& period, const std::string& adapter, const std::string& item,
                          const std::string& receive, const std::string& transmit) {
        std::string text = period + "  " + adapter + std::string(adapterWidth - adapter.size() + 2, ' ');
        text += item + std::string(itemWidth - item.size() + 2, ' ');
        // Numbers are right-aligned to 15 characters: 1234 gets 11 spaces in front as receive and
        // 13 as transmit, two of those being the column gap. A longer number pushes the line out
        // instead of being cut.
        text += std::string(receive.size() < 15 ? 15 - receive.size() : 0, ' ') + receive;
        text += std::string(transmit.size() < 15 ? 17 - transmit.size() : 2, ' ') + transmit + "\n";
        return text;
    };
    // The heading is padded to 20 characters, the length of a time such as 2026-12-16T19:00:00Z.
    std::string text = line("period              ", "adapter", "item", "receive", "transmit");
    for (const HistoryRow& row : rows)
        text += line(isoTime(row.period), row.adapter, row.item, std::to_string(row.receive),
                     std::to_string(row.transmit));
    return text;
}

// Parameters are checked before the file is opened, so a wrong request gets 400 even while the
// history is unavailable, and 503 is left for a reader that cannot be opened.
HistoryAnswer historyExport(const HistorySource& source, const HistoryParam& param, bool json,
                            std::int64_t now)
{
    HistoryQuery query;
    std::string error;
    if (!parseHistoryQuery(param, now, query, error))
        return plain(kBadRequest, error);
    HistoryStore store;
    if (!openReader(source, store, error))
        return plain(kUnavailable, error);
    const std::vector<HistoryRow> rows = store.rows(query);
    if (json)
        return {200, "application/json", historyJson(rows)};
    return {200, "text/csv; charset=utf-8", historyCsv(rows)};
}

namespace {

// The bars of every adapter over the periods shown, as the page's script draws them.
std::string barsJson(HistoryStore& store, HistoryLevel level, std::int64_t now)
{
    HistoryQuery query;
    query.level = level;
    // This is the default range of parseHistoryQuery, counted from now. A period chosen with `at`
    // does not move it, so the chosen one may lie outside the bars.
    query.from = periodsBefore(level, now, periodsShown(level) - 1);
    query.to = nextPeriod(level, periodStart(level, now));
    std::vector<std::int64_t> periods;
    // Stepping with nextPeriod instead of a fixed number of seconds is needed for months, whose
    // lengths differ.
    for (std::int64_t start = query.from; start < query.to; start = nextPeriod(level, start))
        periods.push_back(start);
    // The map puts the adapters in name order, whatever order the store returns the rows in.
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> bars;
    for (const HistoryRow& row : store.adapters(query)) {
        auto& values = bars[row.adapter];
        // New entries are zero pairs, so a period without a row still has a bar of height 0 and
        // index i means the same period in every list. For an adapter already seen, this changes
        // nothing.
        values.resize(periods.size());
        // The binary search relies on the periods having been added in ascending order. A row
        // whose time is not exactly the start of a listed period is left out.
        const auto at = std::lower_bound(periods.begin(), periods.end(), row.period);
        if (at != periods.end() && *at == row.period)
            values[static_cast<std::size_t>(at - periods.begin())] = {row.receive, row.transmit};
    }
    std::string json = "{\"level\":\"" + std::string(historyLevelName(level)) + "\",\"periods\":[";
    for (std::size_t i = 0; i < periods.size(); ++i)
        json.append(i ? "," : "").append(jsonString(isoTime(periods[i])));
    json += "],\"adapters\":[";
    bool first = true;
    for (const auto& [adapter, values] : bars) {
        json.append(first ? "" : ",").append("{\"name\":").append(jsonString(adapter)).append(",\"bars\":[");
        for (std::size_t i = 0; i < values.size(); ++i) {
            json.append(i ? "," : "").append("[").append(std::to_string(values[i].first)).append(",");
            json.append(std::to_string(values[i].second)).append("]");
        }
        json += "]}";
        first = false;
    }
    return json + "]}";
}

// The items of the chosen period, the largest first, a few per adapter.
std::string topItemsTable(HistoryStore& store, HistoryLevel level, std::int64_t period)
{
    HistoryQuery query;
    query.level = level;
    query.from = period;
    // The range covers exactly one period, with its end exclusive.
    query.to = nextPeriod(level, period);
    std::vector<HistoryRow> rows = store.items(query);
    // Sorting by adapter first puts its rows next to each other, which the counter below depends
    // on. Within an adapter the sum of both directions decides, and equal sums keep the store's
    // order.
    std::stable_sort(rows.begin(), rows.end(), [](const HistoryRow& a, const HistoryRow& b) {
        if (a.adapter != b.adapter)
            return a.adapter < b.adapter;
        return a.receive + a.transmit > b.receive + b.transmit;
    });
    std::string html = "<table id=\"top\">\n<tr><th>网卡</th><th>项目</th><th>下载</th><th>上传</th></tr>\n";
    std::string adapter;
    std::size_t shown = 0;
    for (const HistoryRow& row : rows) {
        // The counter is a zero-based position within the adapter and restarts when the name
        // changes, so the 21st item has 20 and is skipped. The loop must go on after that, because
        // other adapters may follow.
        shown = row.adapter == adapter ? shown + 1 : 0;
        adapter = row.adapter;
        if (shown >= kTopItems)
            continue;
        html.append("<tr><td>").append(escapeHtml(row.adapter)).append("</td><td class=\"item\">");
        html.append(escapeHtml(row.item)).append("</td><td>").append(formatByteSize(row.receive, true).str());
        html.append("</td><td>").append(formatByteSize(row.transmit, true).str()).append("</td></tr>\n");
    }
    if (rows.empty())
        html += "<tr><td colspan=\"4\">没有数据</td></tr>\n";
    return html + "</table>\n";
}

} // namespace

// Wrong parameters are answered with 400, but a history that cannot be read still gives a complete
// page with status 200 and a message in it.
HistoryAnswer historyPage(const HistorySource& source, const HistoryParam& param, const std::string& token,
                          std::int64_t now)
{
    HistoryLevel level = HistoryLevel::Day;
    const std::string by = param("by");
    if (!by.empty() && !parseHistoryLevel(by, level))
        return plain(kBadRequest, "by is hour, day or month");
    std::int64_t period = periodStart(level, now);
    const std::string at = param("at");
    if (!at.empty()) {
        if (!parseIsoTime(at, period))
            return plain(kBadRequest, "at is a UTC time such as 2026-12-16");
        // Rounding down makes the period equal to the start of a bar, which the script needs to
        // mark it: by day, 2026-12-16T19:00:00Z becomes 2026-12-16T00:00:00Z.
        period = periodStart(level, period);
    }
    // The token is repeated in each link and in the script's address, so following one of them
    // sends it along again. Further parameters are appended with &amp; because the text stands
    // inside HTML attributes.
    const std::string query = "?token=" + escapeHtml(token);
    // The script is loaded with defer, so it runs once the document is parsed and finds the
    // elements and data that come further down.
    std::string page =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n<title>Nivo - 历史</title>\n"
        "<style>body{font:9pt tahoma,verdana,sans-serif;margin:8px;max-width:1200px}"
        "a{color:#2459DE}#levels a{margin-right:8px}#levels a.chosen{font-weight:bold;color:#000;"
        "text-decoration:none}h3{font-size:9pt;margin:10px 0 "
        "2px}canvas{display:block;width:100%;height:110px;"
        "cursor:pointer}#problem{color:#9F2020;background:#FFF4D0;border:1px solid #E0C060;padding:4px 6px}"
        "table{border-collapse:collapse;width:100%;margin-top:6px}td,th{text-align:left;padding:1px 6px 1px "
        "0}"
        "td+td+td,th+th+th{text-align:right}.legend span{display:inline-block;width:8px;height:8px;"
        "margin:0 3px 0 8px}</style>\n"
        "<script defer src=\"/history.js" +
        query +
        "\"></script>\n</head>\n<body>\n"
        "<p><a href=\"/" +
        query + "\">Nivo</a> · <a href=\"/config" + query +
        "\">配置</a></p>\n"
        "<p id=\"levels\">";
    for (const HistoryLevel shown : {HistoryLevel::Hour, HistoryLevel::Day, HistoryLevel::Month}) {
        // The labels are picked by the numeric value of the level, with an empty slot for 0, so a
        // change to the values of HistoryLevel must be matched here.
        static const char* const kNames[] = {"", "按小时", "按天", "按月"};
        page.append("<a href=\"/history").append(query).append("&amp;by=").append(historyLevelName(shown));
        page.append("\"").append(shown == level ? " class=\"chosen\"" : "").append(">");
        page.append(kNames[static_cast<int>(shown)]).append("</a>");
    }
    page.append("<a href=\"/history.csv").append(query).append("&amp;by=").append(historyLevelName(level));
    page.append("\">CSV</a><a href=\"/history.json").append(query).append("&amp;by=");
    page.append(historyLevelName(level)).append("\">JSON</a></p>\n");
    page += "<p class=\"legend\"><span style=\"background:#6691FF\"></span>下载<span "
            "style=\"background:#BB4D50\"></span>上传</p>\n";

    // The writer's own problem takes precedence, and a read error is shown only when there is
    // none. The two are independent: with a failing writer but a readable file, the message and
    // the data both appear.
    std::string problem = writerProblem(source);
    HistoryStore store;
    std::string readProblem;
    const bool readable = openReader(source, store, readProblem);
    if (problem.empty() && !readable)
        problem = readProblem;
    if (!problem.empty())
        page.append("<p id=\"problem\">").append(escapeHtml("历史记录不可用: " + problem)).append("</p>\n");
    // This stays empty in the HTML; the script fills it with a heading and a canvas for each
    // adapter.
    page += "<div id=\"adapters\"></div>\n";
    // The script compares this text with the periods in the data to highlight the chosen bar, so
    // both must come from isoTime without decoration.
    page.append("<h3 id=\"period\">").append(escapeHtml(isoTime(period))).append("</h3>\n");
    page += readable ? topItemsTable(store, level, period) : std::string();
    // The browser does not execute a script element of this type; the page's script reads its text
    // and parses it.
    page.append("<script type=\"application/json\" id=\"history-data\">");
    // When nothing can be read, the same fields are sent as empty arrays, so the script runs
    // through normally and says that there is no data.
    page.append(readable ? barsJson(store, level, now) : std::string("{\"periods\":[],\"adapters\":[]}"));
    page += "</script>\n</body>\n</html>\n";
    return {200, "text/html; charset=utf-8", page};
}

// The script takes the data from the page and makes no request of its own for it. A click divides
// the pointer's offset by the width of one period to find its index, then reloads the page with
// `by` and `at` set; the other parameters, the token among them, are kept from the current
// address. At 310 pixels and 31 bars, a click at 45 picks index 4.
const char* historyScript()
{
    // Setting the canvas size on each draw also resets its transform, so the pixel ratio's scale
    // does not build up over resizes. Bars are scaled to the larger direction's peak, which is
    // held at 1 or more so that an idle adapter does not divide by zero. Labels are thinned to
    // about 28 pixels apart: with 10 pixels per period, every third one is written. Sizes change
    // unit from 2049 on, so 2048 stays in bytes and 2049 reads 2.0 kB.
    return R"js('use strict';
(() => {
  const data = JSON.parse(document.getElementById('history-data').textContent);
  const params = new URLSearchParams(location.search);
  const chosen = document.getElementById('period').textContent;
  const units = ['B', 'kB', 'MB', 'GB', 'TB'];
  const size = (bytes) => {
    let unit = 0;
    while (bytes >= 2049 && unit + 1 < units.length) { bytes /= 1024; ++unit; }
    return (unit ? bytes.toFixed(1) : String(bytes)) + ' ' + units[unit];
  };
  const label = (iso) => data.level === 'hour' ? iso.slice(11, 13) : data.level === 'day' ? iso.slice(8, 10) : iso.slice(5, 7);

  function draw(canvas, bars) {
    const width = canvas.clientWidth, height = canvas.clientHeight, ratio = window.devicePixelRatio || 1;
    canvas.width = width * ratio;
    canvas.height = height * ratio;
    const context = canvas.getContext('2d');
    context.scale(ratio, ratio);
    context.clearRect(0, 0, width, height);
    const top = 12, bottom = 12, chart = height - top - bottom;
    const most = Math.max(1, ...bars.map(([down, up]) => Math.max(down, up)));
    const step = width / Math.max(1, bars.length);
    context.font = '8pt tahoma,verdana,sans-serif';
    context.fillStyle = '#888';
    context.fillText(size(most), 2, 9);
    context.strokeStyle = '#ddd';
    context.beginPath();
    context.moveTo(0, top + chart + 0.5);
    context.lineTo(width, top + chart + 0.5);
    context.stroke();
    const labelEvery = Math.ceil(28 / step);
    bars.forEach(([down, up], i) => {
      const x = i * step, bar = Math.max(1, step / 2 - 1);
      if (data.periods[i] === chosen) { context.fillStyle = '#EEF2FF'; context.fillRect(x, top, step, chart); }
      context.fillStyle = '#6691FF';
      context.fillRect(x + 1, top + chart - chart * down / most, bar, chart * down / most);
      context.fillStyle = '#BB4D50';
      context.fillRect(x + 1 + bar, top + chart - chart * up / most, bar, chart * up / most);
      if (i % labelEvery === 0) { context.fillStyle = '#888'; context.fillText(label(data.periods[i]), x + 1, height - 1); }
    });
  }

  const holder = document.getElementById('adapters');
  const charts = [];
  for (const adapter of data.adapters) {
    const title = document.createElement('h3');
    const total = adapter.bars.reduce((sum, [down, up]) => [sum[0] + down, sum[1] + up], [0, 0]);
    title.textContent = adapter.name + ' — ↓ ' + size(total[0]) + ' ↑ ' + size(total[1]);
    const canvas = document.createElement('canvas');
    canvas.dataset.adapter = adapter.name;
    canvas.title = '';
    canvas.addEventListener('click', (event) => {
      const i = Math.floor(event.offsetX / (canvas.clientWidth / adapter.bars.length));
      if (!data.periods[i]) return;
      params.set('by', data.level);
      params.set('at', data.periods[i]);
      location.search = params.toString();
    });
    holder.append(title, canvas);
    charts.push([canvas, adapter.bars]);
  }
  if (!data.adapters.length) holder.textContent = '没有数据';
  const drawAll = () => charts.forEach(([canvas, bars]) => draw(canvas, bars));
  window.addEventListener('resize', drawAll);
  drawAll();
})();
)js";
}

void addHistoryRoutes(PanelRoutes& routes, HistorySource source, const std::string& token)
{
    // The handlers are used after this function has returned, so they share ownership of one
    // constant copy of the source.
    const auto history = std::make_shared<const HistorySource>(std::move(source));
    const auto serve = [](const HistoryAnswer& result, WebAnswer& answer) {
        answer.status = result.status;
        answer.setContent(result.body, result.contentType);
    };
    const auto paramsOf = [](const RouteRequest& request) {
        // The request is captured by reference, so the returned parameter function must not
        // outlive the handler call it was made in.
        return HistoryParam([&request](std::string_view name) { return request.param(name); });
    };
    // Capturing by value copies the token's text as well, although it arrives as a reference, so
    // the handler does not depend on the caller's string. The clock is read anew for each request.
    routes.get("/history", [=](const RouteRequest& request, WebAnswer& answer) {
        serve(historyPage(*history, paramsOf(request), token, wallClockSeconds()), answer);
    });
    routes.get("/history.js", [](const RouteRequest& /*request*/, WebAnswer& answer) {
        answer.setContent(historyScript(), "text/javascript; charset=utf-8");
    });
    // Both exports share one handler body, and each handler keeps its own copy of the flag that
    // selects the format.
    for (const bool json : {false, true}) {
        routes.get(json ? "/history.json" : "/history.csv",
                   [=](const RouteRequest& request, WebAnswer& answer) {
                       serve(historyExport(*history, paramsOf(request), json, wallClockSeconds()), answer);
                   });
    }
}

} // namespace nivo
