// monitor/monitor_extensions.js
// The state of one extension from the exchange's answer: its names, do not
// disturb, registration, forwarding and the calls it takes part in, and
// from them one word for the grid ("offline", "dnd", "ringing", "busy",
// "idle").
var MonitorExtensions = (function () {
    var RINGING = /ring|alert|early|trying|init|calling/i;

    function parse(e) {
        var x = {
            account: monitor_text(e, "Account"),
            first: monitor_text(e, "F"),
            name: monitor_text(e, "D"),
            dnd: monitor_text(e, "DND") === "true",
            registered: monitor_text(e, "R") === "1",
            forward: "",
            forwards: [],   // [kind, target]: "all", "redirect", "busy", "unanswered", "unregistered"
            calls: []
        };
        var fw = monitor_children(e, "forward")[0];
        if (fw) {
            x.forward = monitor_text(fw, "all") || monitor_text(fw, "busy") || monitor_text(fw, "unanswered");
            for (var f = fw.firstElementChild; f; f = f.nextElementSibling) x.forwards.push([f.tagName, f.textContent]);
        }
        monitor_children(monitor_children(e, "Calls")[0], "Call").forEach(function (c) {
            x.calls.push({ to: monitor_text(c, "To"), state: monitor_text(c, "State"), start: monitor_text(c, "Start"),
                          id: monitor_text(c, "Id") });
        });
        x.state = state_of(x);
        return x;
    }

    function state_of(x) {
        if (x.calls.length) {
            for (var i = 0; i < x.calls.length; i++)
                if (!RINGING.test(x.calls[i].state)) return "busy";
            return "ringing";
        }
        if (x.dnd) return "dnd";
        if (!x.registered) return "offline";
        return "idle";
    }

    // Every extension of an answer, the user's own included, in name order.
    function from_answer(doc) {
        var set = doc && doc.documentElement;
        if (!set || set.tagName !== "ResultSet") return null;
        var list = [];
        monitor_children(set, "Me").concat(monitor_children(set, "Ex")).forEach(function (e) {
            var x = parse(e);
            if (x.account) list.push(x);
        });
        list.sort(function (a, b) {
            return a.account.length - b.account.length || (a.account < b.account ? -1 : a.account > b.account ? 1 : 0);
        });
        return list;
    }

    return { from_answer: from_answer, parse: parse };
})();
