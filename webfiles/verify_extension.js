// verify_extension.js: checks as it is typed whether an account name is still free.
// A field asks for the check with the attribute data-verify="extension"; the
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

  // 200 "Already Exists": the name is taken; 404: it is free.
  function judge(field, doc) {
    var taken = element_text(doc, "code") === "200";
    show(field, !taken, taken ? (field.getAttribute("data-bad") || "This name is already taken")
                              : (field.getAttribute("data-ok") || "Free"));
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
        request.open("GET", "ajax.htm?action=verify_extension&extension=" + encodeURIComponent(value), true);
        request.onload = function () {
          if (mine !== asked || request.status !== 200 || !request.responseXML) return;
          judge(field, request.responseXML);
        };
        request.send();
      }, 300);
    });
  }

  function start() {
    var fields = document.querySelectorAll('[data-verify="extension"]');
    for (var i = 0; i < fields.length; i++) attach(fields[i]);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
