// The grid of the domain's extensions that the attendant watches: each
// cell shows the number, the name and the state (colour and icon), updated
// in one pass after each answer; the search field keeps only the cells
// whose name or number holds what is typed. With a call picked for
// transfer, a click on a cell sends the call there.
"use strict";

wac.cells = {};   // account name -> its cell

wac.cell = function (account) {
    var c = wac.cells[account];
    if (c) return c;
    c = wac.el("button", "wac_extn");
    c.type = "button";
    c.dataset.account = account;
    c.appendChild(wac.el("span", "wac_icon"));
    c.appendChild(wac.el("span", "wac_extn_number", account));
    c.appendChild(wac.el("span", "wac_extn_name", ""));
    c.appendChild(wac.el("span", "wac_extn_state", ""));
    c.addEventListener("click", function () {
        if (wac.transferFrom) wac.transfer(wac.transferFrom, account);
    });
    wac.cells[account] = c;
    return c;
};

wac.matches = function (account, filter) {
    if (!filter) return true;
    return account.toLowerCase().indexOf(filter) >= 0 || wac.nameOf(account).toLowerCase().indexOf(filter) >= 0;
};

wac.drawExtensions = function () {
    var grid = document.getElementById("wac_extns");
    var states = wac.states();
    var filter = document.getElementById("wac_search").value.trim().toLowerCase();
    var keep = {}, shown = 0;
    var frag = document.createDocumentFragment();
    wac.order.forEach(function (a) {
        var c = wac.cell(a);
        keep[a] = true;
        var state = states[a];
        if (c.dataset.state !== state) {
            c.dataset.state = state;
            c.className = "wac_extn wac_" + state;
            c.querySelector(".wac_extn_state").textContent = wac.text(state);
        }
        var name = wac.nameOf(a);
        var label = c.querySelector(".wac_extn_name");
        if (label.textContent !== name) label.textContent = name;
        c.title = a + (name ? " " + name : "") + ": " + wac.text(state);
        c.hidden = !wac.matches(a, filter);
        if (!c.hidden) shown++;
        if (c.parentNode !== grid) frag.appendChild(c);
    });
    for (var a in wac.cells)
        if (!keep[a]) {
            if (wac.cells[a].parentNode) wac.cells[a].parentNode.removeChild(wac.cells[a]);
            delete wac.cells[a];
        }
    grid.appendChild(frag);
    document.getElementById("wac_no_extns").hidden = shown > 0;
};

wac.onState(wac.drawExtensions);

document.addEventListener("DOMContentLoaded", function () {
    document.getElementById("wac_search").addEventListener("input", wac.drawExtensions);
});
