// call_list_scripts.js
// Keeps the table body with id "call_list" filled with the calls in
// progress. The exchange holds each request until the calls change (it
// knows the version this page last saw), so the list follows the calls
// without the page asking again and again. A domain page marks the body
// data-domain="true" (or sets call_list_by_domain = true) to list only its
// domain's calls. Each row shows start, caller, callee and state, and a
// link that ends the call, as the page itself draws them; every value is
// set as text.
var call_list_token = "";

function call_list_child_text(node, name) {
  var found = node.getElementsByTagName(name)[0];
  return found ? found.textContent : "";
}

function call_list_by_domain_page(body) {
  if (body && body.getAttribute("data-domain") === "true") return true;
  return typeof call_list_by_domain !== "undefined" && call_list_by_domain;
}

function call_list_show(doc) {
  var body = document.getElementById("call_list");
  if (!body) return;
  while (body.firstChild) body.removeChild(body.firstChild);
  var calls = doc.getElementsByTagName("Call");
  var page = window.location.pathname.replace(/^.*\//, "") || "reg_calls.htm";
  for (var i = 0; i < calls.length; i++) {
    var row = document.createElement("tr");
    var index = call_list_child_text(calls[i], "Index");
    row.setAttribute("data-index", index);
    var cells = ["Start", "From", "To", "State"];
    for (var j = 0; j < cells.length; j++) {
      var cell = document.createElement("td");
      cell.className = "call_" + cells[j].toLowerCase();
      cell.textContent = call_list_child_text(calls[i], cells[j]);
      var trunk = cells[j] === "To" ? call_list_child_text(calls[i], "Trunk") : "";
      if (trunk) cell.title = trunk;
      row.appendChild(cell);
    }
    var end = document.createElement("td");
    if (/^\d+$/.test(index)) {
      var link = document.createElement("a");
      link.href = page + "?delete_call=" + index;
      var picture = document.createElement("img");
      picture.src = "img/delete.gif";
      picture.alt = body.getAttribute("data-end") || "End call";
      link.appendChild(picture);
      end.appendChild(link);
    }
    row.appendChild(end);
    body.appendChild(row);
  }
  var count = document.getElementById("call_count");
  if (count) count.textContent = String(calls.length);
  var table = body.closest ? body.closest("table") : null;
  if (table && typeof sorttable_resort === "function") sorttable_resort(table);
}

function call_list_poll() {
  var request = new XMLHttpRequest();
  var url = "ajax.htm?action=call_list&token=" + encodeURIComponent(call_list_token);
  if (call_list_by_domain_page(document.getElementById("call_list"))) url += "&domain=true";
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
