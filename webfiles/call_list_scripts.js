// call_list_scripts.js
// Keeps the table body with id "call_list" filled with the calls in
// progress. The exchange holds each request until the calls change (it
// knows the version this page last saw), so the list follows the calls
// without the page asking again and again. A domain page sets
// call_list_by_domain = true before this script runs, to list only its
// domain's calls.
var call_list_token = "";

function call_list_child_text(node, name) {
  var found = node.getElementsByTagName(name)[0];
  return found ? found.textContent : "";
}

function call_list_show(doc) {
  var body = document.getElementById("call_list");
  if (!body) return;
  while (body.firstChild) body.removeChild(body.firstChild);
  var calls = doc.getElementsByTagName("Call");
  for (var i = 0; i < calls.length; i++) {
    var row = document.createElement("tr");
    row.setAttribute("data-index", call_list_child_text(calls[i], "Index"));
    var cells = ["Start", "From", "To", "State", "Trunk"];
    for (var j = 0; j < cells.length; j++) {
      var cell = document.createElement("td");
      cell.className = "call_" + cells[j].toLowerCase();
      cell.textContent = call_list_child_text(calls[i], cells[j]);
      row.appendChild(cell);
    }
    body.appendChild(row);
  }
  var count = document.getElementById("call_count");
  if (count) count.textContent = String(calls.length);
}

function call_list_poll() {
  var request = new XMLHttpRequest();
  var url = "ajax.htm?action=call_list&token=" + encodeURIComponent(call_list_token);
  if (typeof call_list_by_domain !== "undefined" && call_list_by_domain) url += "&domain=true";
  request.open("GET", url, true);
  request.onload = function () {
    var doc = request.responseXML;
    var token = doc ? doc.getElementsByTagName("Token")[0] : null;
    if (request.status !== 200 || !token) {
      // Refused or more requests than the exchange holds for this page:
      // ask again later instead of at once.
      setTimeout(call_list_poll, 5000);
      return;
    }
    // The same version back: the time limit passed, or the exchange holds
    // no more requests and answered at once; either way no hurry.
    var unchanged = token.textContent === call_list_token;
    call_list_token = token.textContent;
    call_list_show(doc);
    if (unchanged) setTimeout(call_list_poll, 2000); else call_list_poll();
  };
  request.onerror = function () { setTimeout(call_list_poll, 5000); };
  request.send();
}

window.addEventListener("load", call_list_poll);
