// The attendant's calls: one row per call with the caller's name and
// number, its state and the buttons that fit it. Built anew after each
// answer.
"use strict";

wac.shownState = function (state) {
    if (state === "alerting") return "ringing";
    if (state === "connected") return "talking";
    if (state === "holding") return "holding";
    if (state === "seized" || state === "ringback" || state === "trying") return "calling";
    return "talking";
};

wac.button = function (key, cls, action) {
    var b = wac.el("button", "wac_btn " + cls, wac.text(key));
    b.type = "button";
    b.addEventListener("click", action);
    return b;
};

// Picks (or drops) the call to transfer: the grid then waits for a click.
wac.setTransfer = function (id) {
    wac.transferFrom = id;
    document.getElementById("wac_transfer_hint").hidden = !id;
    document.getElementById("wac_extns").classList.toggle("wac_picking", !!id);
    wac.drawCalls();
};

wac.callRow = function (call) {
    var party = call.dialled || (call.to === wac.me ? call.from : call.to);
    var shown = wac.shownState(call.state);
    var tr = document.createElement("tr");
    tr.className = "wac_call wac_" + shown;
    tr.dataset.party = party;
    var who = wac.el("td", "wac_party");
    var name = wac.nameOf(party);
    if (name) who.appendChild(wac.el("span", "wac_party_name", name));
    who.appendChild(wac.el("span", "wac_party_number", party));
    tr.appendChild(who);
    tr.appendChild(wac.el("td", "wac_state", wac.text(shown)));
    var td = wac.el("td", "wac_actions");
    var id = call.id;
    if (id) {
        tr.dataset.call = id;
        tr.draggable = shown !== "calling";
        if (shown === "ringing") td.appendChild(wac.button("answer", "wac_answer", function () { wac.answer(id); }));
        if (call.state === "connected") td.appendChild(wac.button("hold", "wac_hold", function () { wac.hold(id); }));
        if (call.state === "holding")
            td.appendChild(wac.button("retrieve", "wac_retrieve", function () { wac.retrieve(id); }));
        if (call.state === "connected" || call.state === "holding")
            td.appendChild(wac.button("park", "wac_park", function () { wac.park(id); }));
        if (shown !== "calling") {
            var picked = wac.transferFrom === id;
            td.appendChild(wac.button(picked ? "cancel" : "transfer", "wac_transfer", function () {
                wac.setTransfer(wac.transferFrom === id ? "" : id);
            }));
        }
        td.appendChild(wac.button("hangup", "wac_hangup", function () { wac.hangup(id); }));
    }
    tr.appendChild(td);
    return tr;
};

wac.drawCalls = function () {
    var table = document.getElementById("wac_calls");
    var tbody = table.tBodies[0] || table.appendChild(document.createElement("tbody"));
    wac.clear(tbody);
    var n = 0, stillThere = false;
    for (var id in wac.legs) {
        if (!wac.legs[id].mine) continue;
        if (id === wac.transferFrom) stillThere = true;
        tbody.appendChild(wac.callRow(wac.legs[id]));
        n++;
    }
    wac.oldCalls.forEach(function (call) {
        if (call.to !== wac.me && call.from !== wac.me) return;
        tbody.appendChild(wac.callRow(call));
        n++;
    });
    document.getElementById("wac_no_calls").hidden = n > 0;
    if (wac.transferFrom && !stillThere) {
        wac.transferFrom = "";
        document.getElementById("wac_transfer_hint").hidden = true;
        document.getElementById("wac_extns").classList.remove("wac_picking");
    }
};

wac.onState(wac.drawCalls);
