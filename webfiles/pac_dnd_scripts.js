// The switches of the operator panel: do-not-disturb ("pacdnd" toggles the
// stored state) and the forwarding of all calls (SetForwarding of the
// exchange's call-control requests, for the user's own device). Both show
// the stored state from each answer of the state poll, which also brings
// the new state after a change.
"use strict";

pac.dndBusy = false;

pac.renderSwitches = function (root) {
    var me = pac.children(root, "Me")[0];
    if (!me) return;
    var b = document.getElementById("pac_dnd");
    var on = pac.child(me, "DND") === "true";
    b.setAttribute("aria-pressed", on ? "true" : "false");
    b.classList.toggle("pac_on", on);
    b.disabled = false;
    pac.dndBusy = false;

    var to = pac.child(pac.children(me, "forward")[0], "all");
    var f = document.getElementById("pac_fwd");
    var field = document.getElementById("pac_fwd_to");
    f.setAttribute("aria-pressed", to ? "true" : "false");
    f.classList.toggle("pac_on", !!to);
    f.textContent = pac.text(to ? "forward_off" : "forward");
    f.disabled = false;
    field.disabled = !!to;
    if (to || document.activeElement !== field) field.value = to;
};

pac.toggleDnd = function () {
    if (pac.dndBusy) return;
    pac.dndBusy = true;
    var b = document.getElementById("pac_dnd");
    b.disabled = true;
    pac.request("GET", "ajax.htm?action=pacdnd", null, null, 20, function (status, x) {
        if (status !== 200 || !pac.resultSet(x)) {
            pac.dndBusy = false;
            b.disabled = false;
            pac.say(pac.text("refused"));
        }
        // Otherwise the waiting poll brings the new state and frees the switch.
        setTimeout(function () { if (pac.dndBusy) { pac.dndBusy = false; b.disabled = false; } }, 5000);
    });
};

// Forwards all calls to the number typed, or stops forwarding when it is on.
pac.toggleForward = function (e) {
    e.preventDefault();
    var f = document.getElementById("pac_fwd");
    var on = f.getAttribute("aria-pressed") === "true";
    var to = document.getElementById("pac_fwd_to").value.trim();
    if (!on && !to) return;
    f.disabled = true;
    var body = '<?xml version="1.0" encoding="UTF-8"?>' +
        '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>' +
        "<SetForwarding><device>" + pac.xmlText(pac.device()) + "</device>" +
        "<forwardingType>forwardImmediate</forwardingType><activateForward>" + (on ? "false" : "true") +
        "</activateForward><forwardDN>" + pac.xmlText(on ? "" : to) + "</forwardDN></SetForwarding>" +
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    pac.request("POST", "ajax.htm", body, "text/xml", 20, function (status, x) {
        if (status !== 200 || x.responseText.indexOf("SetForwardingResponse") < 0) {
            f.disabled = false;
            pac.say(pac.text("refused"));
        }
    });
};

document.addEventListener("DOMContentLoaded", function () {
    document.getElementById("pac_dnd").addEventListener("click", pac.toggleDnd);
    document.getElementById("pac_fwd_form").addEventListener("submit", pac.toggleForward);
});

pac.onState(pac.renderSwitches);
