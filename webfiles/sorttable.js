// sorttable.js: every table with class "list" or "sortable" sorts by a
// column when its heading is clicked (or focused and Enter pressed); a
// second click reverses the order. Numbers, durations ("1:05", "2:03:07")
// and dates sort by value, other texts alphabetically without regard to
// case. Only the rows after the heading row move; the cells are never
// rewritten; rows in a table foot or of class "total" stay last. A table
// marked data-nosort="true" (a form laid out as a table) stays as it is.
(function () {
  "use strict";

  function heading_row(table) {
    if (table.tHead && table.tHead.rows.length) return table.tHead.rows[table.tHead.rows.length - 1];
    var first = table.rows[0];
    if (!first) return null;
    // The pages mark their heading row "cHeader" (some of its cells are
    // drawn by the exchange as plain cells); else it is a row of headings.
    if (first.classList.contains("cHeader")) return first;
    for (var i = 0; i < first.cells.length; i++)
      if (first.cells[i].tagName !== "TH") return null;
    return first;
  }

  // A number when the whole text reads as one: plain or with a decimal
  // point, a duration of colon-separated parts, or a date "YYYY-MM-DD hh:mm".
  function sort_key(text) {
    var t = text.replace(/^\s+|\s+$/g, "");
    if (/^-?\d+(\.\d+)?$/.test(t)) return parseFloat(t);
    if (/^\d+(:\d{1,2})+$/.test(t)) {
      var parts = t.split(":"), value = 0;
      for (var i = 0; i < parts.length; i++) value = value * 60 + parseInt(parts[i], 10);
      return value;
    }
    var d = /^(\d{4})[-\/ ](\d{1,2})[-\/ ](\d{1,2})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?/.exec(t);
    if (d) return Date.UTC(+d[1], +d[2] - 1, +d[3], +(d[4] || 0), +(d[5] || 0), +(d[6] || 0));
    return null;
  }

  function compare(a, b) {
    var ka = sort_key(a), kb = sort_key(b);
    if (ka !== null && kb !== null) return ka - kb;
    if (ka !== null) return -1;
    if (kb !== null) return 1;
    return a.toLowerCase().localeCompare(b.toLowerCase());
  }

  // The rows that sort: every row after the heading, in every body.
  function data_rows(table, head) {
    var rows = [];
    for (var i = 0; i < table.rows.length; i++) {
      var row = table.rows[i];
      if (row === head || (row.parentNode && /^T(HEAD|FOOT)$/.test(row.parentNode.tagName))) continue;
      // A totals line stays where it is, after the rows it sums.
      if (/(^|\s)(cTotal|total)(\s|$)/.test(row.className)) continue;
      if (head && row.parentNode === head.parentNode && row.rowIndex < head.rowIndex) continue;
      rows.push(row);
    }
    return rows;
  }

  function sort_table(table, column, descending) {
    var head = heading_row(table);
    var rows = data_rows(table, head);
    var keyed = rows.map(function (row, index) {
      var cell = row.cells[column];
      return {row: row, text: cell ? cell.textContent : "", index: index};
    });
    keyed.sort(function (x, y) {
      var c = compare(x.text, y.text);
      if (c === 0) c = x.index - y.index;
      return descending ? -c : c;
    });
    for (var i = 0; i < keyed.length; i++) keyed[i].row.parentNode.appendChild(keyed[i].row);
    table.setAttribute("data-sorted", column + (descending ? " desc" : " asc"));
    if (head) {
      for (var j = 0; j < head.cells.length; j++)
        head.cells[j].setAttribute("aria-sort", j === column ? (descending ? "descending" : "ascending") : "none");
    }
  }

  function make_sortable(table) {
    if (table.getAttribute("data-nosort") === "true" || table.getAttribute("data-sortable-ready")) return;
    var head = heading_row(table);
    if (!head) return;
    table.setAttribute("data-sortable-ready", "true");
    for (var i = 0; i < head.cells.length; i++) {
      (function (cell, column) {
        if (!cell.textContent.replace(/\s+/g, "")) return;
        cell.classList.add("sortable_heading");
        cell.setAttribute("tabindex", "0");
        cell.setAttribute("aria-sort", "none");
        var go = function () {
          var now = table.getAttribute("data-sorted") || "";
          sort_table(table, column, now === column + " asc");
        };
        cell.addEventListener("click", go);
        cell.addEventListener("keydown", function (e) {
          if (e.key === "Enter" || e.key === " ") { e.preventDefault(); go(); }
        });
      })(head.cells[i], i);
    }
  }

  // Sorts a table again by its chosen column after its rows were replaced
  // (the calls list refills its body).
  window.sorttable_resort = function (table) {
    var now = table && table.getAttribute("data-sorted");
    if (!now) return;
    var parts = now.split(" ");
    sort_table(table, parseInt(parts[0], 10), parts[1] === "desc");
  };
  window.sorttable_sort = sort_table;

  function start() {
    var tables = document.querySelectorAll("table.list, table.sortable");
    for (var i = 0; i < tables.length; i++) make_sortable(tables[i]);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
