// The panel's trunk list: the status column follows the trunks'
// registrations without a reload. Every 15 seconds the page is fetched
// again and each row's status text is taken over (as text) from the row of
// the same trunk; a trunk that came or went reloads the list once the
// person is not in the middle of ticking boxes.
(function () {
    "use strict";
    var period = 15000;

    function trunkOf(row) {
        var box = row.querySelector("input[type=checkbox]");
        if (box) return box.id;
        var link = row.querySelector("a[href*='trunk=']");
        return link ? link.getAttribute("href").replace(/^.*trunk=/, "") : "";
    }

    function rowsByTrunk(table) {
        var map = {};
        if (!table) return map;
        Array.prototype.forEach.call(table.querySelectorAll("tr"), function (row) {
            if (row.classList.contains("cHeader")) return;
            var id = trunkOf(row);
            if (id) map[id] = row;
        });
        return map;
    }

    function statusCell(row) {
        var cells = row.querySelectorAll("td");
        return cells.length >= 2 ? cells[cells.length - 2] : null;
    }

    function anyTicked() {
        return !!document.querySelector("#trunks input[type=checkbox]:checked");
    }

    function refresh() {
        if (document.hidden) return;
        fetch("pac_trunks.htm", { credentials: "same-origin" }).then(function (r) {
            if (!r.ok) throw new Error("status " + r.status);
            return r.text();
        }).then(function (text) {
            var doc = new DOMParser().parseFromString(text, "text/html");
            var fresh = rowsByTrunk(doc.getElementById("trunks"));
            var shown = rowsByTrunk(document.getElementById("trunks"));
            var same = Object.keys(fresh).sort().join(" ") === Object.keys(shown).sort().join(" ");
            if (!same) {
                if (!anyTicked()) location.reload();
                return;
            }
            Object.keys(fresh).forEach(function (id) {
                var from = statusCell(fresh[id]), to = statusCell(shown[id]);
                if (from && to && to.textContent !== from.textContent) to.textContent = from.textContent;
            });
        }).catch(function () {
            // A lost exchange or an ended session: the list stays as it was;
            // the next round tries again.
        });
    }

    if (document.getElementById("trunks")) window.setInterval(refresh, period);
})();
