// dialplan_test_script.js: asks "ajax.htm" what the edited dial plan makes
// of a number and shows the rewritten address, the trunk and the preference.
function dialplan_test_text(doc, name) {
  var e = doc.getElementsByTagName(name);
  return e.length > 0 && e[0].firstChild ? e[0].firstChild.nodeValue : '';
}

function dialplan_test() {
  var input = document.getElementById('dialplan_test_input').value;
  var plan = document.getElementById('name').value;
  var request = new XMLHttpRequest();
  request.open('GET', 'ajax.htm?action=dialplan_test&dialplan=' + encodeURIComponent(plan) +
               '&input=' + encodeURIComponent(input), true);
  request.onreadystatechange = function () {
    if (request.readyState != 4 || request.status != 200 || !request.responseXML) return;
    var doc = request.responseXML;
    document.getElementById('dialplan_test_output').textContent = dialplan_test_text(doc, 'output');
    document.getElementById('dialplan_test_trunk').textContent = dialplan_test_text(doc, 'trunk');
    document.getElementById('dialplan_test_pref').textContent = dialplan_test_text(doc, 'pref');
  };
  request.send(null);
}
