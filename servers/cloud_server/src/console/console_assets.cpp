/*
 * Holds the console's style sheet and browser script as string literals and hands them out by file
 * name. The script acts only on a page with an element whose id is status-board. There it fetches
 * a snapshot of figures on a timer and writes it into the sections and table rows that the page
 * already has, matching both by position. The class names, data attributes and row order of the
 * pages must therefore agree with these texts.
 */
#include "console/console_assets.h"

namespace cloud_server {
namespace {

// The raw string ends only at its own delimiter, so quotes and parentheses need no escapes. Some
// rules lean on each other: an error element with empty text matches :empty and vanishes, so the
// script need only clear its text. For a table with both classes, table.document th undoes the
// weight and shade of table.list th only because it comes later, the two being equally specific.
// With table-layout fixed, the audit table's first four columns take 30.5em in all and the
// remaining ones share what is left.
constexpr std::string_view kStyle = R"css(:root { color-scheme: light; }
body { margin: 0; font: 15px/1.4 system-ui, sans-serif; color: #1d2430; background: #f4f6f9; }
header { display: flex; align-items: center; gap: 1.5em; padding: .6em 1.2em;
         background: #1d2430; color: #fff; }
header .brand { font-weight: 600; }
header nav a { color: #cfe0ff; text-decoration: none; margin-right: 1em; }
header .who { margin-left: auto; display: flex; align-items: center; gap: .6em; }
main { padding: 1em 1.2em; max-width: 60em; }
h1 { font-size: 1.4em; margin: .2em 0 .8em; }
h2 { font-size: 1.1em; margin: 0 0 .4em; }
.source { background: #fff; border: 1px solid #d8dde6; border-radius: 6px; padding: .8em 1em;
          margin-bottom: 1em; }
.state { font-size: .8em; padding: .1em .5em; border-radius: 3px; }
.state.up { background: #d9f2df; color: #17642c; }
.state.down { background: #fbdcdc; color: #8a1f1f; }
.error:empty { display: none; }
.error { color: #8a1f1f; }
table { border-collapse: collapse; }
th { text-align: left; font-weight: normal; padding: .2em 1.5em .2em 0; }
td.value { text-align: right; font-variant-numeric: tabular-nums; min-width: 6em;
           padding-right: 1em; }
svg.spark polyline { fill: none; stroke: #3569c8; stroke-width: 1.5; }
form.sign-in { display: grid; gap: .8em; max-width: 20em; }
form.sign-in label { display: grid; gap: .2em; }
input { font: inherit; padding: .3em .4em; }
button { font: inherit; padding: .3em .9em; cursor: pointer; }
.message { color: #8a1f1f; }
.message.done { color: #17642c; }
form.search { margin-bottom: 1em; }
table.player, table.audit { background: #fff; border: 1px solid #d8dde6; margin: .5em 0 1em; }
table.player th, table.player td, table.audit th, table.audit td { padding: .3em .8em; }
table.audit td { vertical-align: top; }
code { font-size: .9em; white-space: pre-wrap; word-break: break-all; }
table.list { background: #fff; border: 1px solid #d8dde6; margin: .5em 0 1.2em; }
table.list th { font-weight: 600; background: #eef1f6; }
table.list th, table.list td { padding: .3em .8em; vertical-align: top; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
td.payload { white-space: pre-wrap; word-break: break-word; max-width: 30em; }
.confirm, .device { background: #fff; border: 1px solid #d8dde6; border-radius: 6px;
                    padding: .8em 1em; margin-bottom: 1em; }
.confirm { border-color: #d9a441; background: #fff8e8; }
h3 { font-size: 1em; margin: 0 0 .4em; }
.note, .description { color: #4a5568; font-size: .9em; }
form.adjust { display: grid; gap: .6em; max-width: 24em; background: #fff; padding: .8em 1em;
              border: 1px solid #d8dde6; border-radius: 6px; }
form.adjust label { display: grid; gap: .2em; }
select { font: inherit; padding: .3em .4em; }
table.document th { font-weight: normal; background: none; }
a { color: #2454a8; }
.path { margin: -.4em 0 1em; }
pre { background: #fff; border: 1px solid #d8dde6; padding: .6em .8em; overflow-x: auto; }
form.query, form.edit { display: grid; gap: .4em; margin-bottom: 1em; }
form.query button, form.edit button { justify-self: start; }
form.password { margin-top: .8em; }
textarea { font: .9em/1.4 ui-monospace, monospace; padding: .4em; width: 100%;
           box-sizing: border-box; }
/* A document's path and the JSON before and after are long: fixed columns, wrapped anywhere. */
main:has(table.audit) { max-width: none; }
table.audit { width: 100%; table-layout: fixed; }
table.audit th:nth-child(1) { width: 8.5em; }
table.audit th:nth-child(2), table.audit th:nth-child(3) { width: 6em; }
table.audit th:nth-child(4) { width: 10em; }
table.audit td:nth-child(4) { overflow-wrap: anywhere; }
)css";

// Refreshes the Status page's figures and sparklines in place; the text goes
// in with textContent only, so nothing fetched can become markup.
constexpr std::string_view kScript = R"js('use strict';
(function () {
  const board = document.getElementById('status-board');
  if (!board) return;
  const interval = Number(board.dataset.interval) || 2000;
  function text(value) {
    if (typeof value !== 'number' || !isFinite(value)) return '\u2013';
    return String(Math.round(value * 100) / 100);
  }
  function points(history) {
    let most = 0;
    for (const v of history) if (typeof v === 'number' && v > most) most = v;
    const step = history.length > 1 ? 120 / (history.length - 1) : 0;
    const out = [];
    history.forEach(function (v, i) {
      if (typeof v !== 'number') return;
      const y = 24 - (most > 0 ? v / most * 22 : 0) - 1;
      out.push(Math.round(i * step * 10) / 10 + ',' + Math.round(y * 10) / 10);
    });
    return out.join(' ');
  }
  // The sections of the page, by name: a room server that joined or left the
  // cluster's directory since the page was made changes them, and the page is
  // made anew rather than show one server's figures under another's name.
  const names = Array.prototype.map.call(board.querySelectorAll('section[data-index]'),
                                         function (section) { return section.dataset.name; });
  function show(snapshot) {
    if (snapshot.sources.length !== names.length ||
        snapshot.sources.some(function (source, i) { return source.name !== names[i]; })) {
      window.location.reload();
      return;
    }
    snapshot.sources.forEach(function (source, i) {
      const section = board.querySelector('section[data-index="' + i + '"]');
      if (!section) return;
      const state = section.querySelector('.state');
      state.textContent = source.up ? 'up' : 'down';
      state.className = 'state ' + (source.up ? 'up' : 'down');
      section.querySelector('.error').textContent = source.error;
      const rows = section.querySelectorAll('tr');
      source.figures.forEach(function (figure, j) {
        const row = rows[j];
        if (!row) return;
        row.querySelector('.value').textContent = text(figure.value);
        row.querySelector('polyline').setAttribute('points', points(figure.history));
      });
    });
  }
  function refresh() {
    fetch('/console/status.json', { credentials: 'same-origin', cache: 'no-store' })
      .then(function (answer) {
        if (answer.status === 401) { window.location.assign('/console/sign-in'); return null; }
        return answer.ok ? answer.json() : null;
      })
      .then(function (snapshot) { if (snapshot) show(snapshot); })
      .catch(function () {})
      .finally(function () { window.setTimeout(refresh, interval); });
  }
  window.setTimeout(refresh, interval);
})();
)js";

}  // namespace

// Compares the whole name exactly, so a different case or a leading directory gives nullopt. The
// body is a view of a literal, which lives as long as the program, so the asset can be kept or
// passed on without a copy.
std::optional<ConsoleAsset> consoleAsset(std::string_view name) {
  // Under nosniff a browser refuses a style sheet or script served with the wrong type, so these
  // content types matter as much as the text.
  if (name == "console.css") return ConsoleAsset{"text/css; charset=utf-8", kStyle};
  // The script sets its next timer only after a fetch has settled, so slow answers do not pile up,
  // and a failed fetch leaves the old figures until the next round. A 401 leads to the sign-in
  // page. Each sparkline is scaled to its own highest value in an area 120 wide and 24 high: the
  // history 0, 5, 10 has a step of 60 and gives the points 0,23 60,12 120,1. An entry that is not
  // a number is left out but keeps its place, so the later points do not shift.
  if (name == "console.js") return ConsoleAsset{"text/javascript; charset=utf-8", kScript};
  return std::nullopt;
}

}  // namespace cloud_server
