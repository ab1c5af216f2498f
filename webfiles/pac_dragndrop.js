// Drag and drop on the operator panel: a call of the user's list dropped
// on a colleague's card is transferred there, as the Transfer button and a
// click on the card do.
"use strict";

pac.dragType = "application/x-pac-call";

document.addEventListener("DOMContentLoaded", function () {
    var calls = document.getElementById("pac_calls");
    var extns = document.getElementById("pac_extns");
    if (!calls || !extns) return;

    calls.addEventListener("dragstart", function (e) {
        var row = e.target.closest ? e.target.closest("tr.pac_call") : null;
        if (!row || !row.dataset.call || row.classList.contains("pac_calling")) {
            e.preventDefault();
            return;
        }
        e.dataTransfer.setData(pac.dragType, row.dataset.call);
        e.dataTransfer.effectAllowed = "move";
    });

    function cardOf(e) { return e.target.closest ? e.target.closest(".pac_extn") : null; }
    function carriesCall(e) {
        var types = e.dataTransfer ? e.dataTransfer.types : [];
        for (var i = 0; i < types.length; i++) if (types[i] === pac.dragType) return true;
        return false;
    }

    extns.addEventListener("dragover", function (e) {
        var card = cardOf(e);
        if (!card || !carriesCall(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "move";
        card.classList.add("pac_drop");
    });
    extns.addEventListener("dragleave", function (e) {
        var card = cardOf(e);
        if (card) card.classList.remove("pac_drop");
    });
    extns.addEventListener("drop", function (e) {
        var card = cardOf(e);
        if (!card || !carriesCall(e)) return;
        e.preventDefault();
        card.classList.remove("pac_drop");
        var id = e.dataTransfer.getData(pac.dragType);
        if (id) {
            pac.setTransfer("");
            pac.transfer(id, card.dataset.account);
        }
    });
});
