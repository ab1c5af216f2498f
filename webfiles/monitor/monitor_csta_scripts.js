// monitor/monitor_csta_scripts.js
// Call control from the console through "ajax.htm?action=csta": a call
// from the user's own phone (MakeCall; the own phone rings first), a
// directed pickup of a ringing extension, the end of a call (ClearCall),
// and the call-control documents for the user's own calls (answer,
// transfer). The exchange acts for the logged-in account only: whatever it
// refuses (another extension's call, a device that is not the user's) is
// shown as its refusal with the reason it gave. One request of each kind
// is out at a time; a second click meanwhile is told to wait.
var MonitorCsta = (function () {
    var pending = {};

    function device() { return MonitorData.me() + "@" + MonitorData.domain(); }

    // The line under the menu that tells what came of a request.
    function say(kind, text) {
        var p = document.getElementById("monitor_notice");
        if (!p) return;
        p.dataset.result = kind;
        p.className = "monitor_notice monitor_notice_" + kind;
        monitor_set_text(p, text);
        p.hidden = false;
    }

    // The refusal's reason: the CSTA operation error of the answer, or the
    // HTTP reason, or that no answer came.
    function reason(status, request) {
        var m = /<(?:[\w-]+:)?operation>([^<]*)</.exec(request.responseText || "");
        if (m) return m[1];
        if (!status) return MonitorData.text("no_answer");
        return request.statusText || String(status);
    }

    function send(command, body, type, what, done) {
        if (pending[command]) {
            say("busy", MonitorData.text("wait"));
            return;
        }
        pending[command] = true;
        say("sent", what);
        MonitorServer.post("ajax.htm?action=csta&cmd=" + command, body, type, function (status, request) {
            pending[command] = false;
            var ok = status === 200 && (request.responseText || "").indexOf(command + "Response") >= 0;
            if (ok) say("ok", what + " \u2013 " + MonitorData.text("accepted"));
            else say("refused", MonitorData.text("refused") + " " + reason(status, request) + " (" + what + ")");
            if (done) done(ok);
        });
    }

    // MakeCall, ClearCall and DirectedPickup travel as SOAP envelopes.
    function soap(command, inner, what, done) {
        send(command, '<?xml version="1.0" encoding="UTF-8"?>' +
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><' +
            command + ">" + inner + "</" + command + "></SOAP-ENV:Body></SOAP-ENV:Envelope>", "text/xml", what, done);
    }

    // The other commands as CSTA documents; not "text/xml", which the
    // exchange would take for a SOAP request.
    function csta(command, inner, what, done) {
        send(command, '<?xml version="1.0" encoding="UTF-8"?><' + command +
            ' xmlns="http://www.ecma-international.org/standards/ecma-323/csta/ed4">' + inner + "</" + command + ">",
            "application/csta+xml", what, done);
    }

    function connection(element, callId) {
        return "<" + element + "><callID>" + monitor_xml_text(callId) + "</callID><deviceID>" +
            monitor_xml_text(device()) + "</deviceID></" + element + ">";
    }

    return {
        say: say,
        // The own phone rings first; answered, it calls the number.
        makeCall: function (number, what) {
            soap("MakeCall", "<callingDevice>" + monitor_xml_text(device()) + "</callingDevice><calledDirectoryNumber>" +
                monitor_xml_text(number) + "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate>",
                what || MonitorData.text("calling") + " " + number);
        },
        pickup: function (account) {
            soap("DirectedPickup", "<requestingDevice>" + monitor_xml_text(device()) + "</requestingDevice><ringingUser>" +
                monitor_xml_text(account) + "</ringingUser>", MonitorData.text("pickup") + " " + account);
        },
        clearCall: function (callId, what) {
            soap("ClearCall", "<callToBeCleared>" + monitor_xml_text(callId) + "</callToBeCleared>", what);
        },
        answer: function (callId, what) {
            csta("AnswerCall", connection("callToBeAnswered", callId), what);
        },
        transfer: function (callId, account, what) {
            csta("SingleStepTransferCall", connection("activeCall", callId) + "<transferredTo>" +
                monitor_xml_text(account) + "</transferredTo>", what);
        }
    };
})();
