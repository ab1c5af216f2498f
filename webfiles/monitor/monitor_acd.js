// monitor/monitor_acd.js
// The queues the user follows: the callers waiting in each and its agents
// with their states, rebuilt from each answer only when it differs from
// the last one.
var MonitorAcd = (function () {
    var last = null, texts = {};

    function apply(doc) {
        var set = doc && doc.documentElement;
        if (!set || set.tagName !== "ResultSet") return;
        var queues = monitor_children(set, "Acd").map(function (q) {
            return {
                name: monitor_text(q, "N"),
                waiting: monitor_children(monitor_children(q, "Waiting")[0], "C").map(function (c) { return c.textContent; }),
                agents: monitor_children(q, "Agent").map(function (a) { return { a: monitor_text(a, "A"), s: monitor_text(a, "S") }; })
            };
        });
        var sig = JSON.stringify(queues);
        if (sig === last) return;
        last = sig;
        var box = document.getElementById("monitor_queues");
        var out = document.createDocumentFragment();
        queues.forEach(function (q) {
            var div = monitor_el("div", "monitor_queue");
            div.dataset.queue = q.name;
            div.appendChild(monitor_el("h3", "", q.name));
            var w = monitor_el("ul", "monitor_waiting");
            q.waiting.forEach(function (c) { w.appendChild(monitor_el("li", "", c)); });
            div.appendChild(monitor_el("p", "monitor_count", (texts.waiting || "") + " " + q.waiting.length));
            div.appendChild(w);
            var table = monitor_el("table", "list");
            var body = table.appendChild(document.createElement("tbody"));
            q.agents.forEach(function (a) {
                var tr = body.appendChild(document.createElement("tr"));
                tr.dataset.agent = a.a;
                tr.dataset.status = a.s;
                tr.className = "monitor_agent_" + a.s.replace(/[^a-z]+/g, "_");
                tr.appendChild(monitor_el("td", "", a.a));
                tr.appendChild(monitor_el("td", "", texts[a.s.replace(/ /g, "_")] || a.s));
            });
            div.appendChild(table);
            out.appendChild(div);
        });
        box.textContent = "";
        box.appendChild(out);
        document.getElementById("monitor_acd_box").hidden = queues.length === 0;
    }

    return { apply: apply, init: function (t) { texts = t; } };
})();
