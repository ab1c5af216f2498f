// Instant messages to the user's panel: a second long poll ("wait_for_im",
// the exchange holds it until a message comes or two minutes pass); each
// message is listed as text, newest first. One such poll at a time, with
// the same growing wait after a failure as the state poll.
"use strict";

pac.im = { inFlight: false, failures: 0, kept: 20 };

pac.showIm = function (text) {
    var list = document.getElementById("pac_im_list");
    if (!list) return;
    var li = pac.el("p", "pac_im");
    li.appendChild(pac.el("span", "pac_im_time", new Date().toLocaleTimeString()));
    li.appendChild(pac.el("span", "pac_im_text", text));
    list.insertBefore(li, list.firstChild);
    while (list.children.length > pac.im.kept) list.removeChild(list.lastChild);
    document.getElementById("pac_no_im").hidden = true;
};

pac.waitIm = function () {
    if (pac.im.inFlight || pac.stopped) return;
    pac.im.inFlight = true;
    var asked = Date.now();
    pac.request("GET", "ajax.htm?action=wait_for_im", null, null, 150, function (status, x) {
        pac.im.inFlight = false;
        if (pac.stopped) return;
        var root = status === 200 ? pac.resultSet(x) : null;
        if (!root && status === 200 && !x.responseText) {
            // An empty answer: the exchange holds enough polls of this
            // session just now (another page of the panel, or one just
            // left, whose poll it keeps until it ends); ask again soon.
            setTimeout(pac.waitIm, 2000);
            return;
        }
        if (!root) {
            // Lost, refused or held elsewhere: the state poll shows the
            // notice; this one only waits longer each time.
            pac.im.failures++;
            setTimeout(pac.waitIm, Math.min(60000, 1000 * Math.pow(2, Math.min(pac.im.failures, 6))));
            return;
        }
        pac.im.failures = 0;
        var text = pac.child(root, "IM");
        if (text) pac.showIm(text);
        // An answer at once (the exchange holds no more polls just now)
        // is not followed by another at once.
        setTimeout(pac.waitIm, Math.max(0, 1000 - (Date.now() - asked)));
    });
};

document.addEventListener("DOMContentLoaded", function () { pac.waitIm(); });
