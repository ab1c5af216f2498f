// A call of the attendant dragged onto an extension of the grid is
// transferred there, as the Transfer button and a click on the cell would.
"use strict";

document.addEventListener("DOMContentLoaded", function () {
    var calls = document.getElementById("wac_calls");
    var grid = document.getElementById("wac_extns");
    var dragged = "";
    calls.addEventListener("dragstart", function (ev) {
        var row = ev.target.closest ? ev.target.closest("tr[data-call]") : null;
        if (!row) return;
        dragged = row.dataset.call;
        ev.dataTransfer.effectAllowed = "move";
        ev.dataTransfer.setData("text/plain", row.dataset.party || "");
    });
    calls.addEventListener("dragend", function () { dragged = ""; });
    function target(ev) {
        return dragged && ev.target.closest ? ev.target.closest(".wac_extn") : null;
    }
    grid.addEventListener("dragover", function (ev) {
        if (target(ev)) ev.preventDefault();
    });
    grid.addEventListener("drop", function (ev) {
        var cell = target(ev);
        if (!cell) return;
        ev.preventDefault();
        var id = dragged;
        dragged = "";
        wac.transfer(id, cell.dataset.account);
    });
});
