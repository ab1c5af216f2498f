// monitor/monitor_grid.js
// The grid of extensions. An answer is applied in one pass: each cell keeps
// the signature of what it shows and is touched only when that changed;
// new cells are gathered in a fragment and inserted once, so that a change
// of one extension among hundreds costs one cell (monitor_cell.js draws
// a cell).
var MonitorGrid = (function () {
    var cells = {};   // account -> {el, sig, ...} (MonitorCell)

    // list: every extension to show, in order. Returns the number of cells
    // changed.
    function apply(list) {
        var grid = document.getElementById("monitor_grid");
        var seen = {}, fresh = document.createDocumentFragment(), changed = 0, order = true, prev = null;
        for (var i = 0; i < list.length; i++) {
            var x = list[i];
            seen[x.account] = true;
            var c = cells[x.account];
            if (!c) {
                c = cells[x.account] = MonitorCell.make(x);
                fresh.appendChild(c.el);
                order = false;
            }
            var sig = MonitorCell.signature(x);
            if (c.sig !== sig) { c.sig = sig; MonitorCell.fill(c, x); changed++; }
            if (order && prev && prev.nextSibling !== c.el) order = false;
            prev = c.el;
        }
        for (var a in cells) {
            if (!seen[a]) { cells[a].el.remove(); delete cells[a]; changed++; }
        }
        if (!order) {
            // New extensions: put every cell in list order once.
            grid.appendChild(fresh);
            var all = document.createDocumentFragment();
            for (var j = 0; j < list.length; j++) all.appendChild(cells[list[j].account].el);
            grid.appendChild(all);
        }
        var none = document.getElementById("monitor_no_ext");
        if (none) none.hidden = list.length > 0;
        return changed;
    }

    return { apply: apply };
})();
