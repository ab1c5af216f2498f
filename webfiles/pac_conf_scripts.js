// The conference rooms the user follows (the room names among the user's
// "pacusers" entries), each with the addresses of its members, from
// "pacconf". Asked again after each answer of the state poll and every ten
// seconds, one request at a time.
"use strict";

pac.conf = { busy: false, again: false };

pac.renderConferences = function (root) {
    var box = document.getElementById("pac_confs");
    if (!box) return;
    while (box.firstChild) box.removeChild(box.firstChild);
    var rooms = pac.children(root, "Conf");
    rooms.forEach(function (conf) {
        var div = pac.el("div", "pac_conf");
        var number = pac.child(conf, "N"), name = pac.child(conf, "D");
        div.dataset.room = number;
        div.appendChild(pac.el("h3", "", number + (name ? " " + name : "")));
        var members = pac.children(pac.children(conf, "List")[0], "P");
        div.appendChild(pac.el("p", "pac_small", pac.text("members") + ": " + members.length));
        if (members.length) {
            var list = pac.el("ul", "pac_members");
            members.forEach(function (p) { list.appendChild(pac.el("li", "", p.textContent)); });
            div.appendChild(list);
        }
        box.appendChild(div);
    });
    var section = document.getElementById("pac_conf_box");
    if (section) section.hidden = rooms.length === 0;
    var none = document.getElementById("pac_no_confs");
    if (none) none.hidden = rooms.length > 0;
};

pac.loadConferences = function () {
    if (pac.stopped) return;
    if (pac.conf.busy) {
        pac.conf.again = true;
        return;
    }
    pac.conf.busy = true;
    pac.request("GET", "ajax.htm?action=pacconf", null, null, 20, function (status, x) {
        pac.conf.busy = false;
        var root = status === 200 ? pac.resultSet(x) : null;
        if (root) pac.renderConferences(root);
        if (pac.conf.again) {
            pac.conf.again = false;
            pac.loadConferences();
        }
    });
};

document.addEventListener("DOMContentLoaded", function () {
    if (document.getElementById("pac_confs")) setInterval(pac.loadConferences, 10000);
});

pac.onState(function () { if (document.getElementById("pac_confs")) pac.loadConferences(); });
