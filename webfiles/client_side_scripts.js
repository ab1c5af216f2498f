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
//     body of that id holds.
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
