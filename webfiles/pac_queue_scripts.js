// The agent groups the user follows (the group names among the user's
// "pacusers" entries): each with its waiting callers and its agents'
// states, from "pacqueue". Asked again after each answer of the state poll
// (a change of an agent's phone or call) and every ten seconds (callers
// that come and go), one request at a time.
"use strict";

pac.queue = { busy: false, again: false };

pac.agentStates = {
    "available": "agent_available",
    "in call": "agent_in_call",
    "dnd": "agent_dnd",
    "not registered": "agent_not_registered",
    "recovering": "agent_recovering"
};

pac.renderQueues = function (root) {
    var box = document.getElementById("pac_queues");
    if (!box) return;
    while (box.firstChild) box.removeChild(box.firstChild);
    var groups = pac.children(root, "Acd");
    groups.forEach(function (acd) {
        var name = pac.child(acd, "N");
        var div = pac.el("div", "pac_queue");
        div.dataset.queue = name;
        div.appendChild(pac.el("h3", "", name));
        var waiting = pac.children(pac.children(acd, "Waiting")[0], "C");
        div.appendChild(pac.el("p", "pac_small", pac.text("waiting") + ": " + waiting.length));
        if (waiting.length) {
            var list = pac.el("ol", "pac_waiting");
            waiting.forEach(function (c) { list.appendChild(pac.el("li", "", c.textContent)); });
            div.appendChild(list);
        }
        var agents = pac.children(acd, "Agent");
        if (agents.length) {
            var table = pac.el("table", "list pac_agents");
            var head = table.appendChild(document.createElement("thead")).appendChild(document.createElement("tr"));
            head.appendChild(pac.el("th", "", pac.text("agent")));
            head.appendChild(pac.el("th", "", pac.text("state")));
            var body = table.appendChild(document.createElement("tbody"));
            agents.forEach(function (a) {
                var status = pac.child(a, "S");
                var tr = document.createElement("tr");
                tr.dataset.agent = pac.child(a, "A");
                tr.dataset.status = status;
                tr.appendChild(pac.el("td", "", pac.child(a, "A")));
                tr.appendChild(pac.el("td", "pac_agent_state",
                    pac.agentStates[status] ? pac.text(pac.agentStates[status]) : status));
                body.appendChild(tr);
            });
            div.appendChild(table);
        }
        box.appendChild(div);
    });
    // The panel's section shows only when the user follows a group.
    var section = document.getElementById("pac_queue_box");
    if (section && section.dataset.hideEmpty) section.hidden = groups.length === 0;
};

pac.loadQueues = function () {
    if (pac.stopped) return;
    if (pac.queue.busy) {
        pac.queue.again = true;
        return;
    }
    pac.queue.busy = true;
    pac.request("GET", "ajax.htm?action=pacqueue", null, null, 20, function (status, x) {
        pac.queue.busy = false;
        var root = status === 200 ? pac.resultSet(x) : null;
        if (root) pac.renderQueues(root);
        if (pac.queue.again) {
            pac.queue.again = false;
            pac.loadQueues();
        }
    });
};

document.addEventListener("DOMContentLoaded", function () {
    if (!document.getElementById("pac_queues")) return;
    setInterval(pac.loadQueues, 10000);
});

pac.onState(function () { if (document.getElementById("pac_queues")) pac.loadQueues(); });
