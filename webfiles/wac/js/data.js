// What the answers said: the extensions of the grid and the call legs the
// console was told about. A full answer replaces everything; a partial one
// brings changed extensions and changed legs.
"use strict";

wac.extns = {};      // account name -> {account, first, last, dnd, registered}
wac.order = [];      // the account names in the exchange's order
wac.legs = {};       // leg id -> {id, to, from, state, mine}
wac.oldCalls = [];   // calls of the full answer (they carry no leg id)

wac.readExtension = function (e) {
    return {
        account: wac.child(e, "account"),
        first: wac.child(e, "firstName"),
        last: wac.child(e, "lastName"),
        dnd: wac.child(e, "doNotDisturb") === "true",
        registered: wac.child(e, "registered") === "true",
        forward: wac.readForward(wac.children(e, "forward")[0])
    };
};

// The forwarding of an extension: [[kind, destination], ...] in the
// answer's order (all, redirect, busy, unanswered, unregistered).
wac.readForward = function (f) {
    var list = [];
    ["all", "redirect", "busy", "unanswered", "unregistered"].forEach(function (kind) {
        var to = wac.child(f, kind);
        if (to) list.push([kind, to]);
    });
    return list;
};

// The call the extension menu acts on: the one picked for a transfer, else
// the attendant's talking call, else a held one, else a ringing one.
wac.currentCall = function () {
    if (wac.transferFrom && wac.legs[wac.transferFrom]) return wac.legs[wac.transferFrom];
    var best = null, rank = { connected: 3, holding: 2, alerting: 1 };
    for (var id in wac.legs) {
        var c = wac.legs[id];
        if (!c.mine || !rank[c.state]) continue;
        if (!best || rank[c.state] > rank[best.state]) best = c;
    }
    return best;
};

// A leg is the attendant's own when it is first seen ringing at the
// attendant or placed by the attendant: both legs of a call name the same
// two parties, only their states tell them apart.
wac.isMine = function (call) {
    // The exchange ringing the attendant's phone for a call the console
    // placed (a call, an announcement, a park) names the attendant twice.
    if (call.to === wac.me && call.from === wac.me) return call.state === "alerting";
    if (call.to === wac.me && call.from !== wac.me) return call.state === "alerting";
    if (call.from === wac.me && call.to !== wac.me)
        return call.state === "seized" || call.state === "ringback" || call.state === "trying";
    return false;
};

wac.takeCall = function (c) {
    var call = { id: wac.child(c, "id"), to: wac.child(c, "to"), from: wac.child(c, "from"),
        state: wac.child(c, "state") };
    if (!call.id) {
        wac.oldCalls.push(call);
        return;
    }
    // A leg's news outdates what the full answer said of its two parties.
    wac.oldCalls = wac.oldCalls.filter(function (o) { return o.to !== call.to || o.from !== call.from; });
    var known = wac.legs[call.id];
    if (call.state === "terminated" || call.state === "idle" || call.state === "") {
        delete wac.legs[call.id];
        return;
    }
    if (known) {
        known.state = call.state;
    } else {
        call.mine = wac.isMine(call);
        // Such a call shows the number the console asked for.
        if (call.mine && call.from === call.to) call.dialled = wac.lastDialled || "";
        wac.legs[call.id] = call;
    }
};

wac.take = function (root) {
    var full = wac.child(root, "responseType") === "full";
    if (full) {
        var me = wac.children(root, "me")[0];
        if (me) {
            wac.me = wac.child(me, "account");
            var name = [wac.child(me, "firstName"), wac.child(me, "lastName")].join(" ").trim();
            document.getElementById("wac_me").textContent = wac.me + (name ? " " + name : "");
        }
        wac.extns = {};
        wac.order = [];
        wac.legs = {};
        wac.oldCalls = [];
    }
    ["extensions", "Extensions"].forEach(function (wrap) {
        wac.children(root, wrap).forEach(function (list) {
            wac.children(list, "extension").forEach(function (e) {
                var x = wac.readExtension(e);
                if (!x.account || x.account === wac.me) return;
                if (!wac.extns[x.account]) wac.order.push(x.account);
                wac.extns[x.account] = x;
            });
        });
    });
    wac.children(root, "Calls").forEach(function (list) {
        wac.children(list, "Call").forEach(wac.takeCall);
    });
};

// The full name of an extension of the grid, or "".
wac.nameOf = function (account) {
    var x = wac.extns[account];
    return x ? [x.first, x.last].join(" ").trim() : "";
};

// Each extension's state from the legs: ringing while a call rings there,
// busy while it is in a call, else do-not-disturb, not registered or idle.
wac.states = function () {
    var s = {};
    function mark(account, state) {
        if (!account) return;
        if (state === "ringing" || !s[account]) s[account] = state;
    }
    function each(call) {
        if (call.state === "alerting") {
            mark(call.to, "ringing");
            mark(call.from, "busy");
        } else if (call.state === "seized" || call.state === "ringback" || call.state === "trying") {
            mark(call.from, "busy");
        } else {
            mark(call.to, "busy");
            mark(call.from, "busy");
        }
    }
    for (var id in wac.legs) each(wac.legs[id]);
    wac.oldCalls.forEach(each);
    wac.order.forEach(function (a) {
        var x = wac.extns[a];
        if (!s[a]) s[a] = x.dnd ? "dnd" : x.registered ? "idle" : "offline";
    });
    return s;
};
