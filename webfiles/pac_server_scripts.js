// The operator panel's link to the exchange: one long poll at a time
// ("pacusers" for the whole state at the start and after a lost
// connection, then "paccalls", which the exchange holds until something the
// panel watches changes). Every answer is handed to the renderers that the
// other panel scripts register with pac.onState.
"use strict";

var pac = {
    renderers: [],
    inFlight: false,     // at most one poll on its way
    full: true,          // the next poll asks for the whole state
    failures: 0,         // polls failed in a row: the wait before the next grows
    stopped: false,      // the session is over: nothing is asked any more
    timer: null,
    keepAlive: null
};

// A text of the page's dictionary block (the hidden "pac_texts" list).
pac.text = function (key) {
    var e = document.querySelector('#pac_texts [data-k="' + key + '"]');
    return e ? e.textContent : key;
};

// A new element with a class and a text; received text only ever goes in
// as text, never as markup.
pac.el = function (tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
};

// The text of a direct child element, or "".
pac.child = function (node, name) {
    for (var c = node ? node.firstElementChild : null; c; c = c.nextElementSibling)
        if (c.nodeName === name) return c.textContent;
    return "";
};

pac.children = function (node, name) {
    var list = [];
    for (var c = node ? node.firstElementChild : null; c; c = c.nextElementSibling)
        if (c.nodeName === name) list.push(c);
    return list;
};

pac.onState = function (fn) { pac.renderers.push(fn); };

// A short message under the title (the result of a button).
pac.say = function (text) {
    var m = document.getElementById("pac_msg");
    if (m) m.textContent = text || "";
};

pac.notice = function (text) {
    var n = document.getElementById("pac_notice");
    if (!n) return;
    while (n.firstChild) n.removeChild(n.firstChild);
    if (text) n.appendChild(document.createTextNode(text));
    n.hidden = !text;
};

// One request; done(status, xhr) once, also on a time-out (status 0).
pac.request = function (method, url, body, type, seconds, done) {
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

// The answer's ResultSet, or null when it is none (an empty answer, a
// page, an error).
pac.resultSet = function (x) {
    var doc = x.responseXML;
    var root = doc ? doc.documentElement : null;
    return root && root.nodeName === "ResultSet" ? root : null;
};

pac.schedule = function (ms) {
    if (pac.stopped || pac.timer) return;
    pac.timer = setTimeout(function () { pac.timer = null; pac.poll(); }, ms);
};

// The session ended (it expired or the user logged out in another tab):
// asking again would only fetch the login page over and over.
pac.sessionOver = function () {
    pac.stopped = true;
    if (pac.keepAlive) clearInterval(pac.keepAlive);
    var n = document.getElementById("pac_notice");
    pac.notice(pac.text("session_over") + " ");
    var a = pac.el("a", "", pac.text("login_again"));
    a.href = "pac_login.htm";
    n.appendChild(a);
};

// The exchange answers at once instead of holding the poll when its
// connection threads are nearly all held: the next poll then waits a
// little, or every panel would ask again and again at once.
pac.minGap = 500;

pac.poll = function () {
    if (pac.inFlight || pac.stopped) return;
    pac.inFlight = true;
    var full = pac.full;
    var asked = Date.now();
    var url = full ? "ajax.htm?action=pacusers&token=start" : "ajax.htm?action=paccalls";
    pac.request("GET", url, null, null, full ? 20 : 150, function (status, x) {
        pac.inFlight = false;
        var root = status === 200 ? pac.resultSet(x) : null;
        if (root) {
            pac.failures = 0;
            pac.full = false;
            pac.notice("");
            for (var i = 0; i < pac.renderers.length; i++) {
                // One part that fails to show must not stop the others
                // nor the polling.
                try {
                    pac.renderers[i](root);
                } catch (e) {
                    console.error(e);
                }
            }
            pac.schedule(Math.max(0, pac.minGap - (Date.now() - asked)));
            return;
        }
        var ct = x.getResponseHeader ? (x.getResponseHeader("Content-Type") || "") : "";
        if (status === 200 && ct.indexOf("text/html") === 0) {
            // Without a session the exchange answers with its login page.
            pac.sessionOver();
            return;
        }
        if (status === 200 && !full) {
            // An empty answer: the exchange holds enough polls of this
            // session or of all sessions just now; ask again a little later.
            // A page of the panel left a moment ago may be one of them: the
            // exchange keeps its poll until that ends and hands it the
            // changes it wakes for, so the next question is for the whole
            // state.
            pac.full = true;
            pac.schedule(2000);
            return;
        }
        pac.failures++;
        pac.full = true;
        pac.notice(status === 503 ? pac.text("disabled") : pac.text("lost"));
        // 1, 2, 4 ... 60 seconds, a little spread so that many panels that
        // lost the exchange together do not all come back at once.
        var wait = Math.min(60000, 1000 * Math.pow(2, Math.min(pac.failures - 1, 6)));
        pac.schedule(wait + Math.floor(Math.random() * 500));
    });
};

// A page request now and then keeps the session alive: the polls alone do
// not count as use. The style sheet is asked again of the exchange (not
// taken from the browser's cache), which answers "not modified".
pac.touch = function () {
    if (pac.stopped || !window.fetch) return;
    fetch("pacstyle.css", { cache: "no-cache", credentials: "same-origin" }).catch(function () {});
};

pac.start = function () {
    pac.poll();
    pac.keepAlive = setInterval(pac.touch, 300000);
};

// A page that only borrows the helpers (a form that places one call) asks
// nothing by itself.
document.addEventListener("DOMContentLoaded", function () {
    if (!document.body.hasAttribute("data-no-poll")) pac.start();
});
