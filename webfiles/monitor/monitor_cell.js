// monitor/monitor_cell.js
// One extension's cell in the grid: its number, name, state and the party
// it talks to (or where it forwards). The user's own cell also shows the
// cell phone the exchange reaches them on when it is set, so that the
// operator sees where a call to them may go. The grid decides which cells
// to touch; a cell only writes the parts that differ.
var MonitorCell = (function () {
    // What a cell shows, as one text: equal texts need no writing.
    function signature(x) {
        var s = x.state + "|" + x.first + "|" + x.name + "|" + x.forward;
        for (var i = 0; i < x.calls.length; i++) s += "|" + x.calls[i].to;
        return s;
    }

    function make(x) {
        var el = monitor_el("div", "monitor_cell");
        el.dataset.account = x.account;
        el.tabIndex = 0;   // the menu opens from the keyboard too
        var c = { el: el, sig: "",
                  num: el.appendChild(monitor_el("span", "monitor_num", x.account)),
                  name: el.appendChild(monitor_el("span", "monitor_name", "")),
                  state: el.appendChild(monitor_el("span", "monitor_state", "")),
                  peer: el.appendChild(monitor_el("span", "monitor_peer", "")) };
        var mobile = MonitorData.cellPhone();
        if (x.account === MonitorData.me() && mobile) {
            el.classList.add("monitor_me");
            el.appendChild(monitor_el("span", "monitor_mobile", MonitorData.text("cell_phone") + " " + mobile));
        }
        return c;
    }

    function fill(c, x) {
        var texts = MonitorData.texts();
        c.el.className = "monitor_cell monitor_" + x.state + (x.account === MonitorData.me() ? " monitor_me" : "");
        c.el.dataset.state = x.state;
        monitor_set_text(c.name, (x.first + " " + x.name).trim());
        monitor_set_text(c.state, texts[x.state] || x.state);
        monitor_set_text(c.peer, x.calls.length ? x.calls[0].to : (x.forward ? "\u2192 " + x.forward : ""));
        c.el.title = x.account + " " + (texts[x.state] || x.state);
    }

    return { make: make, fill: fill, signature: signature };
})();
