// monitor/monitor_conf.js
// The conference rooms the user follows, with who is in each now.
var MonitorConf = (function () {
    var last = null;

    function apply(doc) {
        var set = doc && doc.documentElement;
        if (!set || set.tagName !== "ResultSet") return;
        var rooms = monitor_children(set, "Conf").map(function (c) {
            return { n: monitor_text(c, "N"), d: monitor_text(c, "D"),
                     p: monitor_children(monitor_children(c, "List")[0], "P").map(function (p) { return p.textContent; }) };
        });
        var sig = JSON.stringify(rooms);
        if (sig === last) return;
        last = sig;
        var out = document.createDocumentFragment();
        rooms.forEach(function (r) {
            var div = monitor_el("div", "monitor_room");
            div.dataset.room = r.n;
            div.appendChild(monitor_el("h3", "", r.n + " " + r.d));
            var ul = div.appendChild(monitor_el("ul", ""));
            r.p.forEach(function (p) { ul.appendChild(monitor_el("li", "", p)); });
            out.appendChild(div);
        });
        var box = document.getElementById("monitor_confs");
        box.textContent = "";
        box.appendChild(out);
        document.getElementById("monitor_conf_box").hidden = rooms.length === 0;
    }

    return { apply: apply };
})();
