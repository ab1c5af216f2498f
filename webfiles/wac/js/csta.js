// The call control behind the console's buttons: the exchange's
// call-control requests sent as documents through "ajax.htm?action=csta",
// always on the attendant's own leg of the call.
"use strict";

wac.xmlText = function (s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;").replace(/'/g, "&apos;");
};

// The attendant's device: the account name and the domain's name.
wac.device = function () {
    var d = document.getElementById("wac_domain");
    return wac.me + "@" + (d ? d.textContent.trim() : "");
};

wac.connection = function (element, callId) {
    return "<" + element + "><callID>" + wac.xmlText(callId) + "</callID><deviceID>" +
        wac.xmlText(wac.device()) + "</deviceID></" + element + ">";
};

// One request; the console's next answer shows its effect.
wac.csta = function (command, inner, done) {
    var body = '<?xml version="1.0" encoding="UTF-8"?><' + command +
        ' xmlns="http://www.ecma-international.org/standards/ecma-323/csta/ed4">' + inner + "</" + command + ">";
    // Not "text/xml": the exchange takes such a body for a SOAP request.
    wac.request("POST", "ajax.htm?action=csta&cmd=" + command, body, "application/csta+xml", 20, function (status, x) {
        var ok = status === 200 && x.responseText.indexOf(command + "Response") >= 0;
        if (!ok) wac.say(wac.text("refused"));
        if (done) done(ok, x);
    });
};

wac.answer = function (id) { wac.csta("AnswerCall", wac.connection("callToBeAnswered", id)); };
wac.hold = function (id) { wac.csta("HoldCall", wac.connection("callToBeHeld", id)); };
wac.retrieve = function (id) { wac.csta("RetrieveCall", wac.connection("callToBeRetrieved", id)); };
wac.hangup = function (id) { wac.csta("ClearConnection", wac.connection("connectionToBeCleared", id)); };

// A blind transfer: the caller is sent on to the extension and the
// attendant's leg ends.
wac.transfer = function (id, account) {
    wac.setTransfer("");
    wac.say(wac.text("transferred_to") + " " + account);
    wac.csta("SingleStepTransferCall", wac.connection("activeCall", id) +
        "<transferredTo>" + wac.xmlText(account) + "</transferredTo>");
};

// A call from the attendant's phone: the exchange rings the attendant's
// own phones first (answered by itself where the phone allows) and then
// calls the number. A SOAP request, as the exchange takes MakeCall.
wac.lastDialled = "";    // the number of the console's last call, park or announcement

wac.makeCall = function (number, done) {
    wac.lastDialled = number;
    var body = '<?xml version="1.0" encoding="UTF-8"?>' +
        '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>' +
        "<MakeCall><callingDevice>" + wac.xmlText(wac.device()) + "</callingDevice><calledDirectoryNumber>" +
        wac.xmlText(number) + "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate></MakeCall>" +
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    wac.request("POST", "ajax.htm?action=csta&cmd=MakeCall", body, "text/xml", 20, function (status, x) {
        var ok = status === 200 && x.responseText.indexOf("MakeCallResponse") >= 0;
        if (!ok) wac.say(wac.text("refused"));
        if (done) done(ok, x);
    });
};

wac.call = function (account) {
    wac.say(wac.text("calling_to") + " " + account);
    wac.makeCall(account);
};

// Parking, as a phone parks: the call is held and the attendant's phone
// dials the domain's park code with the orbit (none: the first free orbit
// of the attendant's own); the exchange parks the call held last. A
// consultation call does both in one request.
wac.park = function (id) {
    var code = wac.code("code_park");
    if (!code) {
        wac.say(wac.text("no_park_code"));
        return;
    }
    var orbit = (document.getElementById("wac_orbit").value || "").trim();
    wac.setTransfer("");
    // Where to take it back: the retrieve code and the orbit.
    var back = wac.code("code_retrieve");
    wac.say(wac.text("parked_on") + " " + (orbit || code) + (back ? " (" + back + orbit + ")" : ""));
    wac.lastDialled = code + orbit;
    wac.csta("ConsultationCall", wac.connection("existingCall", id) +
        "<consultedDevice>" + wac.xmlText(code + orbit) + "</consultedDevice>");
};

// The caller is sent to the extension's mailbox (the domain's mailbox
// prefix before its number): a ringing call is deflected, an answered one
// transferred.
wac.voicemail = function (id, account) {
    var call = wac.legs[id];
    var to = wac.code("mb_prefix") + account;
    wac.say(wac.text("sent_to_mailbox") + " " + account);
    if (call && call.state === "alerting")
        wac.csta("DeflectCall", wac.connection("callToBeDiverted", id) +
            "<newDestination>" + wac.xmlText(to) + "</newDestination>");
    else
        wac.csta("SingleStepTransferCall", wac.connection("activeCall", id) +
            "<transferredTo>" + wac.xmlText(to) + "</transferredTo>");
};

// An announced transfer: the call is held and the attendant's phone calls
// the extension; "Transfer now" ends that call and sends the caller on,
// "Cancel" ends it and takes the caller back.
wac.announced = null;    // {held, target, consult}: the consultation under way

wac.showAnnounce = function () {
    var a = wac.announced;
    document.getElementById("wac_announce").hidden = !a;
    document.getElementById("wac_announce_text").textContent =
        a ? wac.text("announcing") + " " + a.target + " " + wac.nameOf(a.target) : "";
};

wac.announce = function (id, account) {
    wac.setTransfer("");
    wac.announced = { held: id, target: account, consult: "" };
    wac.showAnnounce();
    wac.lastDialled = account;
    wac.csta("ConsultationCall", wac.connection("existingCall", id) +
        "<consultedDevice>" + wac.xmlText(account) + "</consultedDevice>", function (ok, x) {
        if (!ok) {
            wac.announced = null;
            wac.showAnnounce();
            return;
        }
        var doc = x.responseXML;
        var got = doc ? doc.getElementsByTagName("callID")[0] : null;
        if (wac.announced) wac.announced.consult = got ? got.textContent : "";
    });
};

// Ends the consultation (the attendant's leg of it: the call's own leg
// id may still be the one the exchange first gave it).
wac.endConsultation = function (a, then) {
    var id = a.consult;
    if (!id || !wac.legs[id]) {
        for (var l in wac.legs) {
            var c = wac.legs[l];
            if (c.mine && l !== a.held && (c.dialled === a.target || c.to === a.target || c.from === a.target)) id = l;
        }
    }
    if (!id) return then();
    wac.csta("ClearConnection", wac.connection("connectionToBeCleared", id), function () { then(); });
};

wac.finishAnnounce = function (transfer) {
    var a = wac.announced;
    if (!a) return;
    wac.announced = null;
    wac.showAnnounce();
    wac.endConsultation(a, function () {
        if (transfer) wac.transfer(a.held, a.target);
        else wac.retrieve(a.held);
    });
};

// An instant message to a colleague: to the phones (the form action of
// the page) and to the colleague's panel if one is open.
wac.message = function (account, text, done) {
    var form = document.getElementById("wac_im_form");
    var token = form ? form.querySelector("[name=form_token]") : null;
    var fields = new URLSearchParams();
    if (token) fields.append("form_token", token.value);
    fields.append("im_dest", account);
    fields.append("im_msg", text);
    fields.append("sendim", "1");
    wac.request("POST", "wac.htm", fields.toString(), "application/x-www-form-urlencoded", 20, function (status) {
        if (status !== 200) wac.say(wac.text("refused"));
        else wac.say(wac.text("message_sent") + " " + account);
        if (done) done(status === 200);
    });
    wac.request("GET", "ajax.htm?action=sendim&im_dest=" + encodeURIComponent(account) + "&im_msg=" +
        encodeURIComponent(text), null, null, 20, function () {});
};
