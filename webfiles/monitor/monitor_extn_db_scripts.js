// monitor/monitor_extn_db_scripts.js
// Finding extensions in a large grid: the text typed in the search field is
// looked for in each extension's number and names (case ignored), and only
// the cells that hold it stay shown. It is applied again after every
// answer, since new cells may have come.
var MonitorExtnDb = (function () {
    var field = null, wanted = "";

    function matches(cell) {
        if (!wanted) return true;
        var x = MonitorData.get(cell.dataset.account);
        var text = x ? x.account + " " + x.first + " " + x.name : cell.textContent;
        return text.toLowerCase().indexOf(wanted) >= 0;
    }

    function apply() {
        var shown = 0;
        var cells = document.querySelectorAll("#monitor_grid .monitor_cell");
        for (var i = 0; i < cells.length; i++) {
            var on = matches(cells[i]);
            if (cells[i].hidden === on) cells[i].hidden = !on;
            if (on) shown++;
        }
        var none = document.getElementById("monitor_none_found");
        if (none) none.hidden = !wanted || shown > 0;
    }

    function init() {
        field = document.getElementById("monitor_find");
        if (!field) return;
        field.addEventListener("input", function () {
            wanted = field.value.trim().toLowerCase();
            apply();
        });
    }

    // After an answer: only needed while a search is active.
    function update() { if (wanted) apply(); }

    return { init: init, update: update };
})();
