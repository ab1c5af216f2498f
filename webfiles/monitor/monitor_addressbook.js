// monitor/monitor_addressbook.js
// The address book panel: the user's own address book as the exchange
// lists it in the page, searched by name or number. Without scripts the
// search form reloads the console; with them the console asks for the
// same page in the background and takes the rows of its list, so that the
// grid and the calls keep running. Each row is rebuilt from the text of
// its cells (received text never becomes markup) with a button that calls
// the number from the user's own phone.
var MonitorAddressBook = (function () {
    var busy = false;

    // The number a row dials: the "dest" of its click-to-dial link, else
    // the number as shown.
    function number_of(cell) {
        var a = cell.querySelector("a[href]");
        if (a) {
            try {
                var dest = new URL(a.getAttribute("href"), location.href).searchParams.get("dest");
                if (dest) return dest;
            } catch (e) { /* a link of another form: the text below */ }
        }
        return cell.textContent.trim();
    }

    // Rows of the list as the exchange wrote them -> rows of text.
    function rebuild(rows) {
        var out = document.createDocumentFragment(), t = MonitorData.text;
        Array.prototype.forEach.call(rows, function (row) {
            var cells = row.cells;
            if (!cells || cells.length < 3) return;
            var number = number_of(cells[0]);
            var tr = document.createElement("tr");
            tr.dataset.number = number;
            tr.appendChild(monitor_el("td", "monitor_ab_number", cells[0].textContent.trim()));
            tr.appendChild(monitor_el("td", "", cells[1].textContent));
            tr.appendChild(monitor_el("td", "", cells[2].textContent));
            var td = tr.appendChild(monitor_el("td", ""));
            if (number) td.appendChild(monitor_button("monitor_ab_call", t("call"), function () {
                MonitorCsta.makeCall(number, t("calling") + " " + number);
            }));
            out.appendChild(tr);
        });
        var body = document.getElementById("monitor_adrbook_rows");
        body.textContent = "";
        body.appendChild(out);
        document.getElementById("monitor_adrbook_none").hidden = body.rows.length > 0;
    }

    function search(form) {
        if (busy) return;
        busy = true;
        var data = new URLSearchParams(new FormData(form));
        data.set("searchadrbook", "1");
        form.classList.add("monitor_searching");
        MonitorServer.post(form.getAttribute("action"), data.toString(), "application/x-www-form-urlencoded", function (status, request) {
            busy = false;
            form.classList.remove("monitor_searching");
            if (status !== 200) {
                MonitorCsta.say("refused", MonitorData.text("search_failed"));
                return;
            }
            var doc = new DOMParser().parseFromString(request.responseText, "text/html");
            var rows = doc.querySelectorAll("#monitor_adrbook_rows tr");
            // The page answered is the console itself: its form carries the
            // token for the next search.
            var token = doc.querySelector('#monitor_adrbook_form input[name="form_token"]');
            var mine = form.querySelector('input[name="form_token"]');
            if (token && mine) mine.value = token.value;
            if (!doc.getElementById("monitor_adrbook_rows")) {
                MonitorCsta.say("refused", MonitorData.text("search_failed"));
                return;
            }
            rebuild(rows);
        });
    }

    function init() {
        var form = document.getElementById("monitor_adrbook_form");
        if (!form) return;
        rebuild(document.querySelectorAll("#monitor_adrbook_rows tr"));
        form.addEventListener("submit", function (ev) {
            ev.preventDefault();
            search(form);
        });
    }

    return { init: init };
})();
