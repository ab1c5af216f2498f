// The colleagues of the operator panel: one card per extension that the
// exchange lists in its answer (the extensions the user may watch, all of
// the user's own domain), with its state, kept up to date from each answer
// without reloading. A click on a card calls the colleague, or, while a
// call is picked for transfer, transfers it there (pac_csta_scripts.js).
"use strict";

pac.extns = {};   // account name -> card element

// The state of a "Me" or "Ex" element: "ringing", "talking", "cell" (in a
// call while no phone of the extension is registered: the exchange has
// reached its cell phone), "dnd", "offline" (no phone registered) or
// "idle".
pac.stateOf = function (node) {
    var calls = pac.children(pac.children(node, "Calls")[0], "Call");
    var ringing = false, talking = false;
    for (var i = 0; i < calls.length; i++) {
        var s = pac.child(calls[i], "State");
        if (s === "alerting" || s === "idle" || s === "") ringing = true;
        else talking = true;
    }
    var registered = pac.child(node, "R") === "1";
    if (ringing) return registered ? "ringing" : "cell";
    if (talking) return registered ? "talking" : "cell";
    if (pac.child(node, "DND") === "true") return "dnd";
    if (!registered) return "offline";
    return "idle";
};

pac.nameOf = function (node) {
    var first = pac.child(node, "F"), last = pac.child(node, "D");
    return (first && last) ? first + " " + last : (first || last);
};

pac.card = function (account) {
    var card = pac.el("button", "pac_extn");
    card.type = "button";
    card.dataset.account = account;
    card.appendChild(pac.el("span", "pac_extn_number", account));
    card.appendChild(pac.el("span", "pac_extn_name", ""));
    card.appendChild(pac.el("span", "pac_extn_state", ""));
    card.addEventListener("click", function () { pac.colleagueClicked(account); });
    return card;
};

pac.renderExtensions = function (root) {
    var box = document.getElementById("pac_extns");
    if (!box) return;
    var seen = {};
    var list = pac.children(root, "Ex");
    for (var i = 0; i < list.length; i++) {
        var ex = list[i];
        var account = pac.child(ex, "Account");
        if (!account || seen[account]) continue;
        seen[account] = true;
        var card = pac.extns[account];
        if (!card) {
            card = pac.extns[account] = pac.card(account);
        }
        box.appendChild(card);   // in the answer's order
        var state = pac.stateOf(ex);
        var name = pac.nameOf(ex);
        card.querySelector(".pac_extn_name").textContent = name;
        card.querySelector(".pac_extn_state").textContent = pac.text(state);
        card.className = "pac_extn pac_" + state + (pac.transferFrom ? " pac_target" : "");
        card.dataset.state = state;
        card.title = account + (name ? " " + name : "");
    }
    for (var a in pac.extns) {
        if (!seen[a]) {
            box.removeChild(pac.extns[a]);
            delete pac.extns[a];
        }
    }
    var none = document.getElementById("pac_no_extns");
    if (none) none.hidden = list.length > 0;
};

pac.onState(pac.renderExtensions);

// The user's own address book, searched while a name is typed
// ("search_suggest" with "adrbook"); a click on an entry calls its number.
pac.book = { timer: null, busy: false, again: false };

pac.searchBook = function () {
    var field = document.getElementById("pac_book_search");
    var list = document.getElementById("pac_book");
    if (!field || !list) return;
    var typed = field.value.trim();
    if (!typed) {
        while (list.firstChild) list.removeChild(list.firstChild);
        return;
    }
    if (pac.book.busy) {
        pac.book.again = true;
        return;
    }
    pac.book.busy = true;
    pac.request("GET", "ajax.htm?action=search_suggest&adrbook=" + encodeURIComponent(typed), null, null, 20,
        function (status, x) {
            pac.book.busy = false;
            if (pac.book.again) {
                pac.book.again = false;
                pac.searchBook();
                return;
            }
            var root = status === 200 ? pac.resultSet(x) : null;
            if (!root) return;
            while (list.firstChild) list.removeChild(list.firstChild);
            pac.children(root, "L").forEach(function (entry) {
                var number = pac.child(entry, "N");
                var name = [pac.child(entry, "F"), pac.child(entry, "D")].filter(Boolean).join(" ");
                var b = pac.el("button", "pac_book_entry", name + (number ? " \u2013 " + number : ""));
                b.type = "button";
                b.dataset.number = number;
                b.disabled = !number;
                b.addEventListener("click", function () { pac.makeCall(number); });
                list.appendChild(b);
            });
        });
};

document.addEventListener("DOMContentLoaded", function () {
    var field = document.getElementById("pac_book_search");
    if (!field) return;
    field.addEventListener("input", function () {
        clearTimeout(pac.book.timer);
        pac.book.timer = setTimeout(pac.searchBook, 250);
    });
});
