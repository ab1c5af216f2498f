// The console's link to the exchange: one long poll at a time. "waccalls"
// with the token "start" brings the whole state (at the start and after a
// lost connection); every later poll is held by the exchange until
// something the console watches changes, and brings only the change.
"use strict";

wac.inFlight = false;    // at most one poll on its way
wac.full = true;         // the next poll asks for the whole state
wac.failures = 0;        // polls failed in a row: the wait before the next grows
wac.stopped = false;     // the session is over: nothing is asked any more
wac.timer = null;
// A poll the exchange answered at once (it holds enough polls just now) is
// not followed by another at once.
wac.minGap = 500;

wac.request = function (method, url, body, type, seconds, done) {
    var x = new XMLHttpRequest();
    var finished = false;
    function end() {
        if (finished) return;
        finished = true;
        done(x.status, x);
    }
    x.open(method, url, true);
    x.timeout = seconds * 1000;
    if (type) x.setRequestHeader("Content-Type", type);
    x.onload = end;
    x.onerror = end;
    x.ontimeout = end;
    x.onabort = end;
    x.send(body);
};

wac.schedule = function (ms) {
    if (wac.stopped || wac.timer) return;
    wac.timer = setTimeout(function () { wac.timer = null; wac.poll(); }, ms);
};

// Without a session the exchange answers with its login page: asking again
// would only fetch it over and over.
wac.sessionOver = function () {
    wac.stopped = true;
    wac.notice(wac.text("session_over") + " ");
    var a = wac.el("a", "", wac.text("login_again"));
    a.href = "login.htm";
    document.getElementById("wac_notice").appendChild(a);
};

wac.poll = function () {
    if (wac.inFlight || wac.stopped) return;
    wac.inFlight = true;
    var full = wac.full;
    var asked = Date.now();
    var url = "ajax.htm?action=waccalls&token=" + (full ? "start" : "next");
    wac.request("GET", url, null, null, full ? 20 : 150, function (status, x) {
        wac.inFlight = false;
        var doc = status === 200 ? x.responseXML : null;
        var root = doc ? doc.documentElement : null;
        if (root && root.nodeName === "resultSet") {
            wac.failures = 0;
            wac.full = false;
            wac.notice("");
            wac.take(root);
            wac.render();
            wac.schedule(Math.max(0, wac.minGap - (Date.now() - asked)));
            return;
        }
        var ct = x.getResponseHeader ? (x.getResponseHeader("Content-Type") || "") : "";
        if (status === 200 && ct.indexOf("text/html") === 0) {
            wac.sessionOver();
            return;
        }
        if (status === 200 && !full) {
            // An empty answer: the exchange holds enough polls of this
            // session or of all sessions just now.
            wac.schedule(2000);
            return;
        }
        wac.failures++;
        wac.full = true;
        wac.notice(status === 503 ? wac.text("disabled") : wac.text("lost"));
        // 1, 2, 4 ... 60 seconds, a little spread so that many consoles
        // that lost the exchange together do not all come back at once.
        var wait = Math.min(60000, 1000 * Math.pow(2, Math.min(wac.failures - 1, 6)));
        wac.schedule(wait + Math.floor(Math.random() * 500));
    });
};

document.addEventListener("DOMContentLoaded", function () { wac.poll(); });

// A page request now and then keeps the session alive: the polls alone do
// not count as use.
setInterval(function () {
    if (!wac.stopped && window.fetch)
        fetch("wac/css/reset.css", { cache: "no-cache", credentials: "same-origin" }).catch(function () {});
}, 300000);
