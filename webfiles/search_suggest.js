// search_suggest.js: suggestions while a form field is typed into. A text
// field names its list in the attribute data-suggest ("extension",
// "autoattendant", "conference", "serviceflag", "ivr", "speed", "adrbook" or
// "accounts"); each keystroke asks "ajax.htm" for the entries that begin with
// the typed text and shows them in a list under the field; picking one puts
// its name (or code) into the field. Texts go into the page as text only.
// answers: answers shown so far; shown_for: the typed text of the last one.
var search_suggest = { answers: 0, shown_for: null };

function search_suggest_child(entry, name) {
  var e = entry.getElementsByTagName(name);
  return e.length > 0 && e[0].firstChild ? e[0].firstChild.nodeValue : '';
}

// The list element of a field, made on first use right after the field.
function search_suggest_list(input) {
  if (!input.search_suggest_list) {
    var list = document.createElement('ul');
    list.className = 'search_suggest';
    list.style.display = 'none';
    input.parentNode.insertBefore(list, input.nextSibling);
    input.search_suggest_list = list;
  }
  return input.search_suggest_list;
}

function search_suggest_hide(input) {
  var list = search_suggest_list(input);
  list.style.display = 'none';
  while (list.firstChild) list.removeChild(list.firstChild);
}

function search_suggest_show(input, kind, typed, doc) {
  search_suggest_hide(input);
  var list = search_suggest_list(input);
  var entries = doc.getElementsByTagName('L');
  for (var i = 0; i < entries.length; i++) {
    var entry = entries[i], item = document.createElement('li');
    var value, label;
    if (kind == 'speed') {
      value = search_suggest_child(entry, 'code');
      label = value;
      // The first entry is the heading of the codes, not a code.
      if (i == 0) { item.className = 'search_suggest_heading'; value = null; }
    } else {
      value = search_suggest_child(entry, 'N');
      var words = [value, search_suggest_child(entry, 'F'), search_suggest_child(entry, 'D')];
      label = words.filter(function (w) { return w; }).join(' ');
      var type = search_suggest_child(entry, 'T');
      if (type) label += ' (' + type + ')';
    }
    item.textContent = label;
    if (value !== null) {
      item.setAttribute('data-value', value);
      item.addEventListener('mousedown', function (event) {
        input.value = this.getAttribute('data-value');
        search_suggest_hide(input);
        event.preventDefault();
      });
    }
    list.appendChild(item);
  }
  if (list.firstChild) list.style.display = '';
  search_suggest.answers++;
  search_suggest.shown_for = typed;
}

function search_suggest_ask(input) {
  var kind = input.getAttribute('data-suggest'), typed = input.value;
  var asked = (input.search_suggest_asked || 0) + 1;
  input.search_suggest_asked = asked;
  // Nothing typed: nothing to ask (the exchange does not answer it).
  if (!typed) { search_suggest_hide(input); return; }
  var request = new XMLHttpRequest();
  request.open('GET', 'ajax.htm?action=search_suggest&' + encodeURIComponent(kind) + '=' +
               encodeURIComponent(typed), true);
  request.onreadystatechange = function () {
    if (request.readyState != 4 || request.status != 200 || !request.responseXML) return;
    // An answer to an older keystroke is dropped.
    if (input.search_suggest_asked != asked) return;
    search_suggest_show(input, kind, typed, request.responseXML);
  };
  request.send(null);
}

function search_suggest_attach() {
  var fields = document.querySelectorAll('input[data-suggest]');
  for (var i = 0; i < fields.length; i++) {
    var input = fields[i];
    input.setAttribute('autocomplete', 'off');
    input.addEventListener('input', function () { search_suggest_ask(this); });
    input.addEventListener('blur', function () { search_suggest_hide(this); });
  }
}

if (document.readyState == 'loading') document.addEventListener('DOMContentLoaded', search_suggest_attach);
else search_suggest_attach();
