// monitor/monitor_wac.js
// The attendant's part of the console: what the user can do with their own
// calls from the grid. On the own cell a ringing call can be answered
// (the phone goes off hook) and any own call ended; on a colleague's cell
// an own call in progress can be handed over to them (a blind transfer).
// The menu shows these entries beside the ones for the extension itself.
var MonitorWac = (function () {
    var RINGING = /ring|alert|early|trying|init/i;

    function item(cls, label, action) { return { cls: cls, label: label, action: action }; }

    // The entries for the extension x, from the user's own calls.
    function items(x) {
        var out = [], me = MonitorData.me();
        MonitorData.myCalls().forEach(function (c) {
            if (!c.id) return;
            var with_ = c.to ? " (" + c.to + ")" : "";
            if (x.account === me) {
                if (RINGING.test(c.state) && c.state !== "ringback")
                    out.push(item("monitor_answer", MonitorData.text("answer") + with_, function () {
                        MonitorCsta.answer(c.id, MonitorData.text("answer") + with_);
                    }));
                out.push(item("monitor_hangup_own", MonitorData.text("hangup_own") + with_, function () {
                    MonitorCsta.clearCall(c.id, MonitorData.text("hangup_own") + with_);
                }));
            } else if (c.state === "connected") {
                out.push(item("monitor_transfer", MonitorData.text("transfer") + with_, function () {
                    MonitorCsta.transfer(c.id, x.account, MonitorData.text("transfer") + with_ + " \u2192 " + x.account);
                }));
            }
        });
        return out;
    }

    return { items: items };
})();
