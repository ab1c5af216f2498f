// monitor/monitor_calls.js
// The current calls of the domain with how long each has lasted. The
// exchange gives the start to the minute only, so the seconds are counted
// here from the moment the console first saw the call.
var MonitorCalls = (function () {
    var rows = {};   // call index -> {tr, since, cells}
    var token = "";

    function apply(doc) {
        var set = doc && doc.documentElement;
        if (!set || set.tagName !== "ResultSet") return false;
        token = monitor_text(set, "Token");
        var body = document.getElementById("monitor_calls_rows");
        var seen = {}, now = Date.now();
        monitor_children(monitor_children(set, "Calls")[0], "Call").forEach(function (c) {
            var id = monitor_text(c, "Index");
            var v = [monitor_text(c, "Start"), monitor_text(c, "From"), monitor_text(c, "To"), monitor_text(c, "State"), monitor_text(c, "Trunk")];
            seen[id] = true;
            var r = rows[id];
            if (!r) {
                var tr = document.createElement("tr");
                tr.dataset.call = id;
                r = rows[id] = { tr: tr, since: now, cells: [] };
                for (var i = 0; i < 6; i++) r.cells.push(tr.appendChild(document.createElement("td")));
                r.cells[5].className = "monitor_duration";
                body.appendChild(tr);
            }
            for (var k = 0; k < 5; k++) monitor_set_text(r.cells[k], v[k]);
            monitor_set_text(r.cells[5], monitor_duration(now - r.since));
        });
        for (var id in rows) if (!seen[id]) { rows[id].tr.remove(); delete rows[id]; }
        document.getElementById("monitor_no_calls").hidden = body.rows.length > 0;
        return true;
    }

    function tick() {
        var now = Date.now();
        for (var id in rows) monitor_set_text(rows[id].cells[5], monitor_duration(now - rows[id].since));
    }

    return { apply: apply, tick: tick, token: function () { return token; } };
})();
