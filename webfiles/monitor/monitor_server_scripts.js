// monitor/monitor_server_scripts.js
// The console's requests to the exchange. A channel keeps at most one
// request of its kind in flight: a held request (a long poll) that comes
// back starts the next one; one that fails waits before it tries again,
// longer each time, and the page shows that the connection is lost until
// an answer comes back.
var MonitorServer = (function () {
    var lost = 0;   // channels that are failing now

    function notice() {
        var box = document.getElementById("monitor_lost");
        if (box) box.hidden = lost === 0;
    }

    function get(url, done, failed) {
        var request = new XMLHttpRequest();
        request.open("GET", url, true);
        request.timeout = 150000;   // longer than the exchange holds a poll
        request.onload = function () {
            if (request.status === 200) done(request.responseXML, request.responseText);
            else failed();
        };
        request.onerror = request.ontimeout = failed;
        request.send();
    }

    // A request the user asked for (call control, a search): answered or
    // not, done(status, request) hears of it once; status 0 when no answer
    // came at all.
    function post(url, body, type, done) {
        var request = new XMLHttpRequest();
        var told = false;
        function tell(status) { if (!told) { told = true; done(status, request); } }
        request.open("POST", url, true);
        request.timeout = 20000;
        if (type) request.setRequestHeader("Content-Type", type);
        request.onload = function () { tell(request.status); };
        request.onerror = request.ontimeout = function () { tell(0); };
        request.send(body);
    }

    // A channel: url() gives the next request's address, handle(doc, text)
    // takes its answer and returns how long to wait before the next one
    // (0 for a long poll, which the exchange itself holds).
    function Channel(url, handle) {
        var backoff = 0, failing = false, busy = false, again = false, timer = null;
        function run() {
            timer = null;
            if (busy) return;
            busy = true;
            get(url(), function (doc, text) {
                busy = false;
                if (failing) { failing = false; lost--; notice(); }
                backoff = 0;
                var pause = 0;
                try { pause = handle(doc, text); } catch (e) { pause = 2000; if (window.console) console.warn(e); }
                // Asked again while this one was out: its answer may predate
                // the change, so one more follows at once.
                schedule(again ? 0 : pause || 0);
                again = false;
            }, function () {
                busy = false;
                if (!failing) { failing = true; lost++; notice(); }
                backoff = Math.min(backoff ? backoff * 2 : 1000, 30000);
                schedule(backoff);
            });
        }
        function schedule(ms) {
            if (timer === null && !busy) timer = setTimeout(run, ms);
        }
        // Asks again now, or as soon as the request in flight is answered.
        this.now = function () {
            if (busy) { again = true; return; }
            if (timer !== null) { clearTimeout(timer); timer = null; }
            run();
        };
    }

    return { get: get, post: post, Channel: Channel };
})();
