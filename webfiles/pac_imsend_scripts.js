// Instant messages from the operator panel: the form sends the text to the
// colleague's phones (as the form action "sendim" of the page does without
// scripts) and to the colleague's own panel, without leaving the page.
"use strict";

// The colleagues offered while typing the destination.
pac.renderImNames = function (root) {
    var list = document.getElementById("pac_im_names");
    if (!list) return;
    while (list.firstChild) list.removeChild(list.firstChild);
    pac.children(root, "Ex").forEach(function (ex) {
        var o = document.createElement("option");
        o.value = pac.child(ex, "Account");
        o.label = pac.nameOf(ex);
        list.appendChild(o);
    });
};

pac.sendIm = function (e) {
    var form = e.target;
    var dest = form.elements.im_dest.value.trim();
    var text = form.elements.im_msg.value;
    e.preventDefault();
    if (!dest || !text) return;
    var fields = new URLSearchParams();
    fields.append("form_token", form.elements.form_token.value);
    fields.append("im_dest", dest);
    fields.append("im_msg", text);
    fields.append("sendim", "1");
    var button = form.elements.sendim;
    button.disabled = true;
    pac.request("POST", form.getAttribute("action") || "pac_user.htm", fields.toString(), "application/x-www-form-urlencoded", 20, function (status) {
        button.disabled = false;
        if (status !== 200) {
            pac.say(pac.text("refused"));
            return;
        }
        form.elements.im_msg.value = "";
        pac.say(pac.text("im_sent") + " " + dest);
    });
    // The colleague's panel, if one is open, hears it too.
    pac.request("GET", "ajax.htm?action=sendim&im_dest=" + encodeURIComponent(dest) + "&im_msg=" +
        encodeURIComponent(text), null, null, 20, function () {});
};

document.addEventListener("DOMContentLoaded", function () {
    var form = document.getElementById("pac_im_form");
    if (form) form.addEventListener("submit", pac.sendIm);
});

pac.onState(pac.renderImNames);
