// get_acd_agents.js
// Refreshes the two panels of an agent-group page: the group's calls in
// the table body with id "acd_calls" every 5 seconds, its counters (the
// elements with ids "redirect_waiting", "redirect_ringing",
// "hangup_waiting", "hangup_ringing", "user_interaction") and the agent
// table body "acd_agents" every minute. The exchange answers both from a
// short-lived cache shared by everybody watching the group. A page may set
// acd_word_connected, acd_word_ringing and acd_word_waiting to the words
// shown for a call's state.
function acd_word(name, fallback) {
  return typeof window[name] === "string" ? window[name] : fallback;
}

function acd_fetch(query, show, every) {
  var request = new XMLHttpRequest();
  request.open("GET", "ajax.htm?" + query, true);
  request.onload = function () {
    if (request.status === 200 && request.responseXML) show(request.responseXML);
    setTimeout(function () { acd_fetch(query, show, every); }, every);
  };
  request.onerror = function () { setTimeout(function () { acd_fetch(query, show, every); }, every); };
  request.send();
}

function acd_element_text(doc, name) {
  var found = doc.getElementsByTagName(name)[0];
  return found ? found.textContent : "";
}

// The answer carries table rows as text. They are read in a detached
// document (nothing in it runs or loads) and copied cell by cell as text,
// so nothing received is ever inserted as markup.
function acd_fill_rows(body, rows_text) {
  var parsed = new DOMParser().parseFromString("<table><tbody>" + rows_text + "</tbody></table>", "text/html");
  var rows = parsed.getElementsByTagName("tr");
  while (body.firstChild) body.removeChild(body.firstChild);
  for (var i = 0; i < rows.length; i++) {
    var row = document.createElement("tr");
    for (var j = 0; j < rows[i].cells.length; j++) {
      var cell = document.createElement("td");
      cell.textContent = rows[i].cells[j].textContent;
      row.appendChild(cell);
    }
    body.appendChild(row);
  }
  var table = body.closest ? body.closest("table") : null;
  if (table && typeof sorttable_resort === "function") sorttable_resort(table);
}

function acd_show_calls(doc) {
  var body = document.getElementById("acd_calls");
  if (body) acd_fill_rows(body, acd_element_text(doc, "Calls"));
}

function acd_show_agents(doc) {
  var counters = {RedirectWaiting: "redirect_waiting", RedirectRinging: "redirect_ringing",
                  HangupWaiting: "hangup_waiting", HangupRinging: "hangup_ringing",
                  UserInteraction: "user_interaction"};
  for (var element in counters) {
    var target = document.getElementById(counters[element]);
    if (target) target.textContent = acd_element_text(doc, element);
  }
  var agents = document.getElementById("acd_agents");
  if (agents) acd_fill_rows(agents, acd_element_text(doc, "Agents"));
}

window.addEventListener("load", function () {
  acd_fetch("action=acd_calls&c=" + encodeURIComponent(acd_word("acd_word_connected", "connected")) +
            "&r=" + encodeURIComponent(acd_word("acd_word_ringing", "ringing")) +
            "&w=" + encodeURIComponent(acd_word("acd_word_waiting", "waiting")), acd_show_calls, 5000);
  acd_fetch("action=acd_agents", acd_show_agents, 60000);
});
