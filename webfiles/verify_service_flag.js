// verify_service_flag.js: checks as it is typed whether a service flag of that name exists.
// A field asks for the check with the attribute data-verify="service_flag"; the
// answer shows as text in a note right after the field, in the words of
// the field's data-ok and data-bad attributes (the page's dictionary
// texts), or English ones. Each keystroke asks "ajax.htm" once the typing
// pauses; an answer to an older text than the field's is dropped; an
// empty field clears the note. The form is posted as before: the check
// only tells early what the form handler would refuse.
(function () {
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

  function element_text(doc, name) {
    var found = doc.getElementsByTagName(name)[0];
    return found ? found.textContent : "";
  }

  // 200: the service flag exists; 404: there is none of that name.
  function judge(field, doc) {
    var found = element_text(doc, "code") === "200";
    show(field, found, found ? (field.getAttribute("data-ok") || "Service flag found")
                             : (field.getAttribute("data-bad") || "No service flag of this name"));
  }

  function attach(field) {
    var timer = null, asked = 0;
    field.addEventListener("input", function () {
      if (timer) clearTimeout(timer);
      var value = field.value.replace(/^\s+|\s+$/g, "");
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
        request.open("GET", "ajax.htm?action=verify_service_flag&service_flag=" + encodeURIComponent(value), true);
        request.onload = function () {
          if (mine !== asked || request.status !== 200 || !request.responseXML) return;
          judge(field, request.responseXML);
        };
        request.send();
      }, 300);
    });
  }

  function start() {
    var fields = document.querySelectorAll('[data-verify="service_flag"]');
    for (var i = 0; i < fields.length; i++) attach(fields[i]);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
