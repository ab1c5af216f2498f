// monitor/monitor_dragdrop.js
// The panels of the console are arranged by dragging one by its heading
// onto another; the order is kept in this browser for the logged-in
// account, so each user finds the console as they left it.
var MonitorLayout = (function () {
    var key = "", dragged = null;

    function panels() { return Array.prototype.slice.call(document.querySelectorAll("#monitor_console > .monitor_panel")); }

    function save() {
        try { localStorage.setItem(key, panels().map(function (p) { return p.id; }).join(" ")); } catch (e) { /* storage off */ }
    }

    function restore() {
        var order = "";
        try { order = localStorage.getItem(key) || ""; } catch (e) { return; }
        var box = document.getElementById("monitor_console");
        order.split(" ").forEach(function (id) {
            var p = id && document.getElementById(id);
            if (p && p.parentNode === box) box.appendChild(p);
        });
    }

    function init(user) {
        key = "monitor_layout " + user;
        restore();
        panels().forEach(function (p) {
            var handle = p.querySelector("h2");
            if (!handle) return;
            handle.draggable = true;
            handle.classList.add("monitor_handle");
            handle.addEventListener("dragstart", function (ev) {
                dragged = p;
                ev.dataTransfer.effectAllowed = "move";
                ev.dataTransfer.setData("text/plain", p.id);
            });
            handle.addEventListener("dragend", function () { dragged = null; });
            p.addEventListener("dragover", function (ev) {
                if (dragged && dragged !== p) ev.preventDefault();
            });
            p.addEventListener("drop", function (ev) {
                if (!dragged || dragged === p) return;
                ev.preventDefault();
                var list = panels();
                // Dropped on a later panel: after it; on an earlier one: before it.
                p.parentNode.insertBefore(dragged, list.indexOf(dragged) < list.indexOf(p) ? p.nextSibling : p);
                dragged = null;
                save();
            });
        });
    }

    return { init: init };
})();
