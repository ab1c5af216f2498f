// Ties the plug-ins to the console once every script is loaded: the menu
// of an extension (call, transfer here, announce, voicemail, message,
// forwarding), the scrolling grid, the full names on hover, the buttons of
// an announced transfer, and the attendant's queues with their waiting
// callers (from "pacqueue", asked again after each answer of the state
// poll and now and then, since the state poll brings no queue news).
"use strict";

(function ($) {
    // The boxes of the menu: what the menu shows for one extension.
    wac.extensionMenu = function (cell) {
        var account = cell.dataset.account;
        var call = wac.currentCall();
        var id = call ? call.id : "";
        var answered = call && call.state !== "alerting";
        return [
            { key: "call", text: wac.text("call"), action: function () { wac.call(account); } },
            { key: "transfer_here", text: wac.text("transfer_here"), disabled: !call,
                action: function () { wac.transfer(id, account); } },
            { key: "announce", text: wac.text("announce"), disabled: !answered || !!wac.announced,
                action: function () { wac.announce(id, account); } },
            { key: "voicemail", text: wac.text("voicemail"), disabled: !call || !wac.code("mb_prefix"),
                action: function () { wac.voicemail(id, account); } },
            { key: "message", text: wac.text("message"), action: function () { wac.messageBox(cell); } },
            { key: "show_forwarding", text: wac.text("show_forwarding"),
                action: function () { wac.forwardingBox(cell); } }
        ];
    };

    function near(cell) {
        var r = cell.getBoundingClientRect();
        return { x: r.left, y: r.bottom + 4 };
    }

    function who(account) {
        var name = wac.nameOf(account);
        return account + (name ? " " + name : "");
    }

    wac.forwardingBox = function (cell) {
        var account = cell.dataset.account;
        var x = wac.extns[account];
        var list = x ? x.forward : [];
        var body;
        if (!list.length) {
            body = $('<p class="wac_empty"></p>').text(wac.text("no_forwarding"));
        } else {
            body = $('<table class="wac_forwarding"></table>');
            list.forEach(function (f) {
                var tr = $("<tr></tr>").attr("data-kind", f[0]);
                tr.append($("<th></th>").text(wac.text("fw_" + f[0])));
                tr.append($("<td></td>").text(f[1]));
                body.append(tr);
            });
        }
        var at = near(cell);
        $.wacUi.box(wac.text("forwarding_of") + " " + who(account), body, at.x, at.y).addClass("wac_fw_box");
    };

    wac.messageBox = function (cell) {
        var account = cell.dataset.account;
        var form = $('<form class="wac_msg_form"></form>');
        var field = $('<input type="text" name="text" size="30" maxlength="500" required>');
        field.attr("aria-label", wac.text("message_to") + " " + account);
        form.append(field).append($('<button type="submit" class="wac_btn"></button>').text(wac.text("send")));
        form.on("submit", function (ev) {
            ev.preventDefault();
            var text = field.val();
            if (!text) return;
            wac.message(account, text);
            $.wacUi.closeBox();
        });
        var at = near(cell);
        $.wacUi.box(wac.text("message_to") + " " + who(account), form, at.x, at.y).addClass("wac_msg_box");
    };

    // The attendant's queues.
    wac.queue = { busy: false, again: false };

    wac.drawQueues = function (root) {
        var box = document.getElementById("wac_queues");
        wac.clear(box);
        var groups = wac.children(root, "Acd");
        groups.forEach(function (acd) {
            var q = wac.el("div", "wac_queue");
            var name = wac.child(acd, "N");
            q.dataset.queue = name;
            q.appendChild(wac.el("h3", "wac_queue_name", name));
            var waiting = wac.children(wac.children(acd, "Waiting")[0], "C");
            var ul = wac.el("ul", "wac_waiting");
            waiting.forEach(function (c) { ul.appendChild(wac.el("li", "wac_waiting_call", c.textContent)); });
            if (waiting.length) q.appendChild(ul);
            else q.appendChild(wac.el("p", "wac_empty", wac.text("no_waiting")));
            var agents = wac.children(acd, "Agent");
            if (agents.length) {
                var p = wac.el("p", "wac_agents", wac.text("agents") + ": ");
                agents.forEach(function (a, i) {
                    var st = wac.child(a, "S");
                    p.appendChild(wac.el("span", "wac_agent", (i ? ", " : "") + wac.child(a, "A") + (st ? " (" + st + ")" : "")));
                });
                q.appendChild(p);
            }
            box.appendChild(q);
        });
        document.getElementById("wac_queues_box").hidden = groups.length === 0;
    };

    wac.loadQueues = function () {
        if (wac.stopped) return;
        if (wac.queue.busy) {
            wac.queue.again = true;
            return;
        }
        wac.queue.busy = true;
        wac.request("GET", "ajax.htm?action=pacqueue", null, null, 20, function (status, x) {
            wac.queue.busy = false;
            var doc = status === 200 ? x.responseXML : null;
            var root = doc ? doc.documentElement : null;
            if (root && root.nodeName === "ResultSet") wac.drawQueues(root);
            if (wac.queue.again) {
                wac.queue.again = false;
                wac.loadQueues();
            }
        });
    };
    wac.onState(wac.loadQueues);
    // A caller who hung up while waiting for the announced transfer.
    wac.onState(function () {
        if (wac.announced && !wac.legs[wac.announced.held]) {
            wac.announced = null;
            wac.showAnnounce();
        }
    });

    $(function () {
        $("#wac_extns").contextMenu(".wac_extn", wac.extensionMenu).threeDots(".wac_extn_name");
        $("#wac_calls").threeDots(".wac_party_name");
        $("#wac_extns").scrollPane();
        $("#wac_announce_done").on("click", function () { wac.finishAnnounce(true); });
        $("#wac_announce_cancel").on("click", function () { wac.finishAnnounce(false); });
        setInterval(wac.loadQueues, 5000);
    });
})(jQuery);
