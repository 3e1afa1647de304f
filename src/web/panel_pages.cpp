/*
 * Builds, as strings, the HTML and JavaScript that the browser receives. The shell page is the
 * panel's own HTML with a style block and a script tag put into its head; from then on the script
 * keeps the body current with the operations read from /events and turns the panel's
 * window.external calls into POST requests. The configuration page works without a script: its
 * forms post and the browser loads the page again. Both pages write the token into the addresses
 * they contain, so that the next request carries it.
 */
#include "web/panel_pages.h"

#include "model/option_flags.h"
#include "panel/html_panel_document.h"
#include "web/json_text.h"

namespace nivo {

std::string panelShellPage(const std::string& token, const std::string& panel)
{
    // The token stands inside a quoted attribute, hence escapeHtml. The script tag needs defer:
    // the script calls addBar() as soon as it runs, and that appends to document.body, which does
    // not exist while the head is still being parsed.
    const std::string head =
        "\n<meta charset=\"utf-8\">\n<title>Nivo</title>\n"
        "<style>\n"
        "[onclick],[ondblclick]{cursor:pointer}\n"
        // The panel window's own move and close buttons: a browser's window has its own.
        "img[onmousedown*=\"MoveDown\"],img[onclick*=\"Close\"]{display:none}\n"
        "#nivo-bar{font:8pt tahoma,verdana;padding:3px 6px;width:346px}\n"
        "#nivo-bar a{color:#2459DE}\n"
        "#nivo-notice{display:none;font:8pt tahoma,verdana;font-weight:bold;color:#9F2020;"
        "background:#FFF4D0;border:1px solid #E0C060;padding:4px 6px;width:344px}\n"
        "</style>\n"
        "<script defer src=\"/panel.js?token=" +
        escapeHtml(token) + "\"></script>\n";
    // With no panel yet, a bare page is served so that the script still loads; the first message
    // of the stream then fills the body.
    std::string page =
        panel.empty() ? "<!DOCTYPE html>\n<html>\n<head>\n</head>\n<body></body>\n</html>\n" : panel;
    // The search is for exactly "<head>", lower case and without attributes. A panel page that
    // spells it differently is returned with neither style nor script, so it would stay as it is
    // and never update.
    const std::size_t at = page.find("<head>");
    if (at != std::string::npos)
        page.insert(at + 6, head);
    // The head declares UTF-8, so the conversion comes last and covers the panel's text and the
    // inserted head together.
    return validUtf8(page);
}

// Returns a string literal, so the pointer stays valid for the whole run and nobody frees it. The
// script's start-up calls stand at its end because addBar() reads streamOpen and openStream()
// reads retryDelay, and a `let` variable cannot be read before its declaration has run.
const char* panelScript()
{
    // An operation is an array: a kind, then its arguments. "page" and "notice" carry one text;
    // the others name an element by id and by position among the elements sharing that id, and are
    // skipped when it is absent. Graph points are a flat x, y list: [0,5,1,7] draws from (0.5,5.5)
    // to (1.5,7.5), the half pixel keeping a one-pixel line sharp. A new page replaces the whole
    // body, so the bar is added again each time. Reconnecting waits 1, 2, 4, 8, then 10 seconds
    // until a stream opens.
    return R"js('use strict';
(() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  const nivoExternal = {
    Close() { window.close(); },
    Expand(n) { post('/external/Expand', {n}); },
    Hide(c) {
      const shown = element('Name' + c, 0);
      post('/external/Hide', {c, name: shown ? shown.textContent : ''}).then(r => r.ok ? r.json() : {}).then(q => {
        if (q.name && confirm(q.question)) post('/hide', {name: q.name});
      });
    },
    MoveDown() {},
    MoveUp() {},
  };
  try { window.external = nivoExternal; } catch (e) { /* replaced below */ }
  if (window.external !== nivoExternal)
    Object.defineProperty(window, 'external', {value: nivoExternal, configurable: true});

  function post(path, fields) {
    return fetch(path, {
      method: 'POST',
      headers: {'Authorization': 'Bearer ' + token},
      body: new URLSearchParams(fields),
    });
  }

  function element(id, position) {
    return document.querySelectorAll('[id="' + CSS.escape(id) + '"]')[position] || null;
  }

  // The bar under the panel: the links to the configuration and history pages, and the line for notices.
  function addBar() {
    const bar = document.createElement('div');
    bar.id = 'nivo-bar';
    const link = document.createElement('a');
    link.href = '/config?token=' + encodeURIComponent(token);
    link.textContent = '配置';
    bar.appendChild(link);
    const history = document.createElement('a');
    history.href = '/history?token=' + encodeURIComponent(token);
    history.textContent = '历史';
    history.style.marginLeft = '12px';
    bar.appendChild(history);
    const reconnecting = document.createElement('span');
    reconnecting.id = 'nivo-reconnecting';
    reconnecting.textContent = ' 正在重新连接…';
    reconnecting.style.display = streamOpen ? 'none' : 'inline';
    bar.appendChild(reconnecting);
    const notice = document.createElement('div');
    notice.id = 'nivo-notice';
    document.body.appendChild(bar);
    document.body.appendChild(notice);
  }

  let streamOpen = true;
  let noticeTimer = 0;
  function showNotice(text) {
    const notice = document.getElementById('nivo-notice');
    if (!notice) return;
    notice.textContent = text;
    notice.style.display = 'block';
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => { notice.style.display = 'none'; }, 15000);
  }

  function showPage(html) {
    const page = new DOMParser().parseFromString(html, 'text/html');
    for (const attribute of [...document.body.attributes]) document.body.removeAttribute(attribute.name);
    for (const attribute of [...page.body.attributes]) document.body.setAttribute(attribute.name, attribute.value);
    document.body.innerHTML = page.body.innerHTML;
    addBar();
  }

  function drawGraph(target, hasUp, down, up) {
    const width = parseInt(target.style.width, 10) || 0;
    const height = parseInt(target.style.height, 10) || 0;
    let canvas = target.querySelector('canvas');
    if (!canvas) {
      canvas = document.createElement('canvas');
      canvas.style.position = 'absolute';
      canvas.style.left = '0';
      canvas.style.top = '0';
      target.appendChild(canvas);
    }
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    context.clearRect(0, 0, width, height);
    context.lineWidth = 1;
    const line = (points, colour) => {
      context.strokeStyle = colour;
      context.beginPath();
      for (let i = 0; i + 1 < points.length; i += 2) {
        const x = points[i] + 0.5, y = points[i + 1] + 0.5;
        if (i === 0) context.moveTo(x, y); else context.lineTo(x, y);
      }
      context.stroke();
    };
    if (hasUp) line(up, '#BB4D50');
    line(down, '#6691FF');
  }

  function apply(operations) {
    for (const operation of operations) {
      const [kind, ...rest] = operation;
      if (kind === 'page') { showPage(rest[0]); continue; }
      if (kind === 'notice') { showNotice(rest[0]); continue; }
      const target = element(rest[0], rest[1]);
      if (!target) continue;
      if (kind === 'text') target.textContent = rest[2];
      else if (kind === 'attr') target.setAttribute(rest[2], rest[3]);
      else if (kind === 'graph') drawGraph(target, rest[2], rest[3], rest[4]);
    }
  }

  // A stream that ends (nivo restarted, or refused with too many pages open) is opened again, later
  // each time up to ten seconds; the bar says so meanwhile. The first message is the whole page.
  let retryDelay = 1000;
  function showStreamOpen(open) {
    streamOpen = open;
    const reconnecting = document.getElementById('nivo-reconnecting');
    if (reconnecting) reconnecting.style.display = open ? 'none' : 'inline';
  }
  function openStream() {
    const events = new EventSource('/events?token=' + encodeURIComponent(token));
    events.onopen = () => { retryDelay = 1000; showStreamOpen(true); };
    events.onmessage = message => apply(JSON.parse(message.data));
    events.onerror = () => {
      events.close();
      showStreamOpen(false);
      setTimeout(openStream, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 10000);
    };
  }

  addBar();
  openStream();
})();
)js";
}

// Writes the page in order into one string: the hidden names, each with its own delete form, then
// one form for the options, whose boxes start out as `flags` says.
std::string configPage(const std::string& token, const std::vector<String>& hiddenNames, std::uint32_t flags)
{
    const std::string query = "?token=" + escapeHtml(token);
    std::string page =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Nivo - 配置</title>\n"
        "<style>body{font:9pt sans-serif;margin:12px}fieldset{width:420px;margin-bottom:12px}"
        "li{margin:3px 0}form.inline{display:inline;margin-left:8px}</style>\n"
        "</head>\n<body>\n<fieldset><legend>隐藏的数据包</legend>\n<ul id=\"hidden\">\n";
    for (const String& name : hiddenNames) {
        // Escaped once for two places, the visible text and the hidden field. The field is what
        // the form posts to /config/unhide as the name to remove.
        const std::string text = escapeHtml(validUtf8(name.str()));
        page.append("<li><span class=\"name\">").append(text);
        page.append("</span><form class=\"inline\" method=\"post\" action=\"/config/unhide").append(query);
        page.append("\"><input type=\"hidden\" name=\"name\" value=\"").append(text);
        page.append("\"><button type=\"submit\">删除</button></form></li>\n");
    }
    // The list is closed before the options form opens, because each row holds a form of its own
    // and HTML forms cannot be nested.
    page += "</ul>\n<p>要隐藏数据包：在面板中双击它的行。</p>\n</fieldset>\n";
    // The names given here are the parameters that the /config/options handler reads. The boxes
    // have no value attribute, so a browser sends "on" for a checked one and nothing at all for an
    // unchecked one.
    const auto box = [&](const char* name, bool checked, const char* label) {
        page += std::string("<label><input type=\"checkbox\" name=\"") + name + "\"" +
                (checked ? " checked" : "") + "> " + label + "</label><br>\n";
    };
    page +=
        "<form method=\"post\" action=\"/config/options" + query + "\">\n<fieldset><legend>选项</legend>\n";
    box("alternative", (flags & option_flag::kAlternativeStyle) != 0, "使用另类风格");
    box("internet", (flags & option_flag::kShowInternetAddress) != 0, "显示互联网IP地址");
    // The test is reversed: the flag means no process names while the box means show them, so
    // flags of 0 give a checked box. The handler reverses it again when the form comes back.
    box("processNames", (flags & option_flag::kNoProcessNames) == 0, "显示进程名");
    page += "<p>自动检查更新：Linux 上关闭。</p>\n<button type=\"submit\" "
            "id=\"save\">保存</button>\n</fieldset>\n</form>\n"
            "<p><a href=\"/" +
            query + "\">Nivo</a></p>\n</body>\n</html>\n";
    return page;
}

} // namespace nivo
