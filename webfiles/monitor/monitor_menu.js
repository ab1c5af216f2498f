// monitor/monitor_menu.js
// The menu of an extension in the grid, opened by a click, the context
// menu (right button) or Enter on its cell: its names and forwarding, and
// what the user can do from their own phone: call it (the own phone rings
// first), pick up its ringing call, barge in on its call (the domain's
// barge code, dialled from the own phone; the exchange decides whether the
// user may), end its call, and the user's own call actions
// (monitor_wac.js). Requests go through monitor_csta_scripts.js; what the
// exchange answers, a refusal included, shows under the menu.
var MonitorMenu = (function () {
    var box = null, account = "";

    function close() {
        if (box) box.hidden = true;
        account = "";
    }

    function line(cls, text) { return monitor_el("p", cls, text); }

    function entry(cls, label, action) {
        var li = monitor_el("li", "");
        li.appendChild(monitor_button("monitor_menu_item " + cls, label, function () {
            close();
            action();
        }));
        return li;
    }

    // The forwarding of x as one line ("" when none).
    function forwarding(x) {
        return x.forwards.map(function (f) {
            return MonitorData.text("fw_" + f[0]) + " \u2192 " + f[1];
        }).join(", ");
    }

    function build(x) {
        var t = MonitorData.text;
        var out = document.createDocumentFragment();
        out.appendChild(line("monitor_menu_title", (x.account + " " + x.first + " " + x.name).trim()));
        out.appendChild(line("monitor_menu_state", t(x.state)));
        var fw = forwarding(x);
        out.appendChild(line("monitor_menu_forward", fw ? t("forwarded") + " " + fw : t("not_forwarded")));
        x.calls.forEach(function (c) { out.appendChild(line("monitor_menu_call", t("call_with") + " " + c.to + " (" + c.state + ")")); });
        var ul = monitor_el("ul", "monitor_menu_items");
        var me = x.account === MonitorData.me();
        if (!me) ul.appendChild(entry("monitor_call", t("call"), function () {
            MonitorCsta.makeCall(x.account, t("calling") + " " + x.account);
        }));
        // A call ringing at x (not one x is placing, which also shows as
        // ringing in the grid) can be picked up.
        var ringing = x.calls.some(function (c) { return /alert|ring|early|trying/i.test(c.state) && c.state !== "ringback"; });
        if (!me && ringing) ul.appendChild(entry("monitor_pickup", t("pickup"), function () {
            MonitorCsta.pickup(x.account);
        }));
        var barge = MonitorData.code("barge");
        if (!me && x.state === "busy" && barge) ul.appendChild(entry("monitor_barge", t("barge"), function () {
            MonitorCsta.makeCall(barge + x.account, t("barge") + " " + x.account);
        }));
        if (!me) x.calls.forEach(function (c) {
            if (c.id) ul.appendChild(entry("monitor_hangup", t("hangup") + " (" + c.to + ")", function () {
                MonitorCsta.clearCall(c.id, t("hangup") + " " + x.account + " \u2013 " + c.to);
            }));
        });
        MonitorWac.items(x).forEach(function (i) { ul.appendChild(entry(i.cls, i.label, i.action)); });
        ul.appendChild(entry("monitor_close", t("close"), function () {}));
        out.appendChild(ul);
        return out;
    }

    // Opens the menu of that extension beside its cell.
    function open(cell) {
        var x = MonitorData.get(cell.dataset.account);
        if (!x) return;
        account = x.account;
        box.textContent = "";
        box.appendChild(build(x));
        box.dataset.account = x.account;
        var r = cell.getBoundingClientRect();
        box.style.left = Math.max(0, Math.min(r.left + window.scrollX, document.documentElement.scrollWidth - 260)) + "px";
        box.style.top = (r.bottom + window.scrollY + 2) + "px";
        box.hidden = false;
        var first = box.querySelector("button");
        if (first) first.focus();
    }

    function cellOf(target) { return target && target.closest ? target.closest("#monitor_grid .monitor_cell") : null; }

    function init() {
        box = document.getElementById("monitor_ext_menu");
        var grid = document.getElementById("monitor_grid");
        if (!box || !grid) return;
        grid.addEventListener("click", function (ev) {
            var cell = cellOf(ev.target);
            if (cell) { ev.stopPropagation(); open(cell); }
        });
        grid.addEventListener("contextmenu", function (ev) {
            var cell = cellOf(ev.target);
            if (cell) { ev.preventDefault(); ev.stopPropagation(); open(cell); }
        });
        grid.addEventListener("keydown", function (ev) {
            var cell = cellOf(ev.target);
            if (cell && (ev.key === "Enter" || ev.key === "ContextMenu")) { ev.preventDefault(); open(cell); }
        });
        document.addEventListener("click", function (ev) { if (!box.hidden && !box.contains(ev.target)) close(); });
        document.addEventListener("keydown", function (ev) { if (ev.key === "Escape") close(); });
    }

    return { init: init, open: open, close: close };
})();
