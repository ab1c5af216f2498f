// client_side_scripts.js: small helpers the administration pages share,
// all switched on by attributes, so the pages work the same without them:
//   data-confirm="text" on a link, button or submit field: asks before it
//     acts (deleting, restarting);
//   data-check-all="name" on a check box: checks or clears every check box
//     of that name in the same form (the selection column of a list);
//   data-shows="id" on a check box or select: the element of that id is
//     shown only while the box is checked or the select's value is one of
//     the element's data-when values (blank-separated);
//   data-count-for="id" on an element: shows how many rows the table
//     body of that id holds;
//   the text editors "dict_form" (a page's dictionary texts) and
//     "tmpl_form" (a stored page or template): "Load" and "Shipped" fetch
//     the text into the form, which comes back to its page after saving.
(function () {
  "use strict";

  function on_confirm(e) {
    var target = e.target.closest ? e.target.closest("[data-confirm]") : null;
    if (target && !window.confirm(target.getAttribute("data-confirm"))) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  function check_all(box) {
    box.addEventListener("change", function () {
      var name = box.getAttribute("data-check-all");
      var scope = box.form || document;
      var boxes = scope.querySelectorAll('input[type="checkbox"]');
      for (var i = 0; i < boxes.length; i++)
        if (boxes[i].name === name) boxes[i].checked = box.checked;
    });
  }

  function shows(control) {
    var target = document.getElementById(control.getAttribute("data-shows"));
    if (!target) return;
    var update = function () {
      var visible;
      if (control.type === "checkbox") visible = control.checked;
      else visible = (" " + (target.getAttribute("data-when") || "") + " ").indexOf(" " + control.value + " ") >= 0;
      target.hidden = !visible;
    };
    control.addEventListener("change", update);
    update();
  }

  function counts() {
    var counters = document.querySelectorAll("[data-count-for]");
    for (var i = 0; i < counters.length; i++) {
      var body = document.getElementById(counters[i].getAttribute("data-count-for"));
      if (body) counters[i].textContent = String(body.rows ? body.rows.length : 0);
    }
  }

  function start() {
    document.addEventListener("click", on_confirm, true);
    var boxes = document.querySelectorAll("[data-check-all]");
    for (var i = 0; i < boxes.length; i++) check_all(boxes[i]);
    var controls = document.querySelectorAll("[data-shows]");
    for (var j = 0; j < controls.length; j++) shows(controls[j]);
    counts();
  }
  window.client_side_counts = counts;
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();

// The check of a field as it is typed, shared by verify_extension.js,
// verify_service_flag.js and verify_acd_agents.js: every field whose
// data-verify attribute is KIND asks "ajax.htm" (the query QUERY plus the
// field's trimmed text) once the typing pauses; an answer to an older text
// than the field's is dropped; an empty field clears the note. JUDGE gets
// the answer's document and returns [good, text]; the text shows in a note
// right after the field. The form is posted as before: the check only tells
// early what the form handler would refuse. PICK, when given, turns the
// field's text into the text to ask about; an empty one asks nothing.
window.tolvard_verify_fields = function (kind, query, judge, pick) {
  "use strict";

  function note_of(field) {
    var next = field.nextSibling;
    if (next && next.nodeType === 1 && next.classList.contains("verify_note")) return next;
    var note = document.createElement("span");
    note.className = "verify_note";
    note.setAttribute("aria-live", "polite");
    field.parentNode.insertBefore(note, field.nextSibling);
    return note;
  }

  function show(field, good, text) {
    var note = note_of(field);
    note.textContent = text;
    note.className = "verify_note " + (good ? "verify_ok" : "verify_bad");
    field.setAttribute("aria-invalid", good ? "false" : "true");
  }

  function attach(field) {
    var timer = null, asked = 0;
    field.addEventListener("input", function () {
      if (timer) clearTimeout(timer);
      var value = field.value.replace(/^\s+|\s+$/g, "");
      if (value && pick) value = pick(value);
      if (!value) {
        asked++;
        var note = field.nextSibling;
        if (note && note.nodeType === 1 && note.classList.contains("verify_note")) note.textContent = "";
        field.removeAttribute("aria-invalid");
        return;
      }
      timer = setTimeout(function () {
        var mine = ++asked;
        var request = new XMLHttpRequest();
        request.open("GET", "ajax.htm?" + query + encodeURIComponent(value), true);
        request.onload = function () {
          if (mine !== asked || request.status !== 200 || !request.responseXML) return;
          var verdict = judge(field, request.responseXML);
          show(field, verdict[0], verdict[1]);
        };
        request.send();
      }, 300);
    });
  }

  function start() {
    var fields = document.querySelectorAll('[data-verify="' + kind + '"]');
    for (var i = 0; i < fields.length; i++) attach(fields[i]);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
};

// The text of the first element NAME of an answer, or "".
window.tolvard_element_text = function (doc, name) {
  var found = doc.getElementsByTagName(name)[0];
  return found ? found.textContent : "";
};

(function () {
  "use strict";
  // The texts come from "ajax.htm" as <resultSet><content>..</content>; a saved
  // form comes back to this page with the page name in the address.
  function editor_load(kind, shipped) {
    var f = document.getElementById(kind + "_form");
    if (!f.page.value) return false;
    var url = "ajax.htm?action=" + (kind == "dict" ? "load_translation" : "load_template") +
              "&page=" + encodeURIComponent(f.page.value);
    if (kind == "dict") url += "&lang=" + encodeURIComponent(f.lang.value);
    if (shipped) url += "&default=true";
    var r = new XMLHttpRequest();
    r.open("GET", url, true);
    r.onload = function () {
      var text = "";
      if (r.responseXML) {
        var c = r.responseXML.getElementsByTagName("content");
        if (c.length > 0) text = c[0].textContent;
      }
      f.content.value = text;
      document.getElementById(kind + "_state").textContent = shipped ? f.dataset.shipped : f.dataset.loaded;
    };
    r.send();
    return false;
  }
  function editor_submit(f) {
    f.action = f.getAttribute("action").split("?")[0] + "?page=" + encodeURIComponent(f.page.value) +
               (f.lang ? "&lang=" + encodeURIComponent(f.lang.value) : "");
    return true;
  }
  function start_editors() {
    var forms = ["dict", "tmpl"];
    for (var i = 0; i < forms.length; i++) {
      var f = document.getElementById(forms[i] + "_form");
      if (!f) continue;
      (function (kind, f) {
        f.querySelector(".load").addEventListener("click", function () { return editor_load(kind, false); });
        f.querySelector(".shipped").addEventListener("click", function () { return editor_load(kind, true); });
        f.addEventListener("submit", function () { return editor_submit(f); });
        var asked = new URLSearchParams(window.location.search).get("page");
        if (asked && !f.page.value) f.page.value = asked;
        if (f.page.value) editor_load(kind, false);
      })(forms[i], f);
    }
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start_editors);
  else start_editors();
})();
