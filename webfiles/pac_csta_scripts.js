// The user's own calls on the operator panel, with their buttons, and the
// call control behind them: the exchange's call-control requests sent as
// documents through "ajax.htm?action=csta" (answer, hold, retrieve,
// transfer, hang up), and a click on a colleague that calls them (the
// user's own phone rings first).
"use strict";

pac.transferFrom = "";   // the call picked for transfer, or ""
pac.myAccount = "";
if (!pac.extns) pac.extns = {};

pac.xmlText = function (s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;").replace(/'/g, "&apos;");
};

// The user's device: the account name and the domain's name. Before the
// first answer of the state poll (or on a page without it) the account is
// the one the page was served for.
pac.device = function () {
    if (!pac.myAccount) {
        var a = document.getElementById("pac_account");
        if (a) pac.myAccount = a.textContent.trim();
    }
    var d = document.getElementById("pac_domain");
    return pac.myAccount + "@" + (d ? d.textContent.trim() : "");
};

pac.connection = function (element, callId) {
    return "<" + element + "><callID>" + pac.xmlText(callId) + "</callID><deviceID>" +
        pac.xmlText(pac.device()) + "</deviceID></" + element + ">";
};

// One call-control request; the panel's next answer shows its effect.
pac.csta = function (command, inner, done) {
    var body = '<?xml version="1.0" encoding="UTF-8"?><' + command +
        ' xmlns="http://www.ecma-international.org/standards/ecma-323/csta/ed4">' + inner + "</" + command + ">";
    // Not "text/xml": the exchange takes such a body for a SOAP request.
    pac.request("POST", "ajax.htm?action=csta&cmd=" + command, body, "application/csta+xml", 20, function (status, x) {
        var ok = status === 200 && x.responseText.indexOf(command + "Response") >= 0;
        if (!ok) pac.say(pac.text("refused"));
        if (done) done(ok);
    });
};

pac.makeCall = function (number) {
    var body = '<?xml version="1.0" encoding="UTF-8"?>' +
        '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>' +
        "<MakeCall><callingDevice>" + pac.xmlText(pac.device()) + "</callingDevice><calledDirectoryNumber>" +
        pac.xmlText(number) + "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate></MakeCall>" +
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    pac.say(pac.text("calling_to") + " " + number);
    pac.request("POST", "ajax.htm?action=csta&cmd=MakeCall", body, "text/xml", 20, function (status, x) {
        if (status !== 200 || x.responseText.indexOf("MakeCallResponse") < 0) pac.say(pac.text("refused"));
    });
};

pac.setTransfer = function (callId) {
    pac.transferFrom = callId;
    var hint = document.getElementById("pac_transfer_hint");
    if (hint) hint.hidden = !callId;
    for (var a in pac.extns) pac.extns[a].classList.toggle("pac_target", !!callId);
};

// A click on a colleague: the transfer of the picked call, else a call.
pac.colleagueClicked = function (account) {
    if (pac.transferFrom) {
        var id = pac.transferFrom;
        pac.setTransfer("");
        pac.transfer(id, account);
    } else {
        pac.makeCall(account);
    }
};

pac.transfer = function (callId, account) {
    pac.say(pac.text("transferred_to") + " " + account);
    pac.csta("SingleStepTransferCall", pac.connection("activeCall", callId) +
        "<transferredTo>" + pac.xmlText(account) + "</transferredTo>");
};

pac.button = function (key, cls, action) {
    var b = pac.el("button", "pac_btn " + cls, pac.text(key));
    b.type = "button";
    b.addEventListener("click", action);
    return b;
};

// The rows of the user's calls, built anew from each answer.
pac.renderCalls = function (root) {
    var me = pac.children(root, "Me")[0];
    if (!me) return;
    pac.myAccount = pac.child(me, "Account");
    var name = pac.nameOf(me);
    var meName = document.getElementById("pac_me_name");
    if (meName) meName.textContent = pac.myAccount + (name ? " " + name : "") + " \u2013 " + pac.text(pac.stateOf(me));
    var table = document.getElementById("pac_calls");
    // A page without the call list only needs to know the account.
    if (!table) return;
    var tbody = table.tBodies[0] || table.appendChild(document.createElement("tbody"));
    while (tbody.firstChild) tbody.removeChild(tbody.firstChild);
    var calls = pac.children(pac.children(me, "Calls")[0], "Call");
    var stillThere = false;
    calls.forEach(function (call) {
        var id = pac.child(call, "Id");
        var state = pac.child(call, "State");
        var shown = state === "connected" ? "talking" : state === "holding" ? "holding" : state === "onhold" ? "onhold" :
            state === "ringback" || state === "seized" ? "calling" : "ringing";
        var tr = document.createElement("tr");
        tr.dataset.call = id;
        tr.dataset.state = state;
        tr.className = "pac_call pac_" + shown;
        tr.draggable = true;
        var party = pac.child(call, "To");
        var known = pac.extns[party];
        var partyName = known ? known.querySelector(".pac_extn_name").textContent : "";
        tr.appendChild(pac.el("td", "pac_party", party + (partyName ? " " + partyName : "")));
        tr.appendChild(pac.el("td", "pac_state", pac.text(shown)));
        var since = pac.el("td", "pac_since", "");
        var start = parseFloat(pac.child(call, "Start"));
        if (start > 0) {
            since.dataset.start = String(start);
            since.title = new Date(start * 1000).toLocaleTimeString();
        }
        tr.appendChild(since);
        var td = pac.el("td", "pac_actions");
        if (id) {
            if (shown === "ringing")
                td.appendChild(pac.button("answer", "pac_answer", function () {
                    pac.csta("AnswerCall", pac.connection("callToBeAnswered", id));
                }));
            if (state === "connected" || state === "onhold")
                td.appendChild(pac.button("hold", "pac_hold", function () {
                    pac.csta("HoldCall", pac.connection("callToBeHeld", id));
                }));
            if (state === "holding")
                td.appendChild(pac.button("retrieve", "pac_retrieve", function () {
                    pac.csta("RetrieveCall", pac.connection("callToBeRetrieved", id));
                }));
            if (shown !== "calling") {
                var picked = pac.transferFrom === id;
                if (picked) stillThere = true;
                td.appendChild(pac.button(picked ? "cancel" : "transfer", "pac_transfer", function () {
                    pac.setTransfer(pac.transferFrom === id ? "" : id);
                    pac.renderCalls(pac.lastRoot);
                }));
            }
            td.appendChild(pac.button("hangup", "pac_hangup", function () {
                pac.csta("ClearConnection", pac.connection("connectionToBeCleared", id));
            }));
        }
        tr.appendChild(td);
        tbody.appendChild(tr);
    });
    pac.tickCalls();
    if (pac.transferFrom && !stillThere) pac.setTransfer("");
    var none = document.getElementById("pac_no_calls");
    if (none) none.hidden = calls.length > 0;
    pac.lastRoot = root;
};

// How long each call has lasted, as minutes and seconds (hours when long).
pac.tickCalls = function () {
    var now = Date.now() / 1000;
    document.querySelectorAll("#pac_calls td.pac_since[data-start]").forEach(function (td) {
        var n = Math.max(0, Math.floor(now - parseFloat(td.dataset.start)));
        var h = Math.floor(n / 3600), m = Math.floor(n / 60) % 60, sec = n % 60;
        td.textContent = (h ? h + ":" + (m < 10 ? "0" : "") : "") + m + ":" + (sec < 10 ? "0" : "") + sec;
    });
};

document.addEventListener("DOMContentLoaded", function () { setInterval(pac.tickCalls, 1000); });

pac.onState(pac.renderCalls);
