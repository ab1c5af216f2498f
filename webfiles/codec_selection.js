// codec_selection.js: an editor for a codec preference field, a text field
// of blank-separated RTP payload numbers marked data-codecs="true". Below
// the field it shows the codecs the exchange offers and the chosen ones in
// order, with buttons to add, remove and move them; every change writes
// the numbers back into the field, which is what the form posts. Numbers
// the editor does not know stay in the list as they are. Without scripts
// the field is typed into as before. The button words come from the
// field's data-add, data-remove, data-up, data-down attributes.
(function () {
  "use strict";
  var known = [["0", "G.711 \u00b5-law (PCMU)"], ["8", "G.711 A-law (PCMA)"], ["9", "G.722"],
               ["18", "G.729"], ["3", "GSM"], ["2", "G.726-32"]];

  function label(number) {
    for (var i = 0; i < known.length; i++) if (known[i][0] === number) return known[i][1];
    return number;
  }

  function option(number) {
    var o = document.createElement("option");
    o.value = number;
    o.textContent = label(number);
    return o;
  }

  function button(text, action) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = text;
    b.addEventListener("click", action);
    return b;
  }

  function attach(field) {
    var editor = document.createElement("div");
    editor.className = "codec_editor";
    var offered = document.createElement("select");
    var chosen = document.createElement("select");
    offered.multiple = chosen.multiple = true;
    offered.setAttribute("aria-label", field.getAttribute("data-offered") || "Offered codecs");
    chosen.setAttribute("aria-label", field.getAttribute("data-chosen") || "Chosen codecs, first preferred");
    var buttons = document.createElement("div");
    buttons.className = "codec_buttons";

    function write_back() {
      var numbers = [];
      for (var i = 0; i < chosen.options.length; i++) numbers.push(chosen.options[i].value);
      field.value = numbers.join(" ");
    }
    function fill() {
      while (offered.firstChild) offered.removeChild(offered.firstChild);
      while (chosen.firstChild) chosen.removeChild(chosen.firstChild);
      var picked = field.value.split(/\s+/).filter(function (t) { return /^\d{1,3}$/.test(t); });
      var seen = {};
      picked.forEach(function (n) { if (!seen[n]) { seen[n] = true; chosen.appendChild(option(n)); } });
      known.forEach(function (k) { if (!seen[k[0]]) offered.appendChild(option(k[0])); });
    }
    function move_selected(from, to) {
      var moving = [];
      for (var i = 0; i < from.options.length; i++) if (from.options[i].selected) moving.push(from.options[i]);
      moving.forEach(function (o) { to.appendChild(o); });
      write_back();
    }
    function shift(step) {
      var options = chosen.options;
      if (step < 0) {
        for (var i = 1; i < options.length; i++)
          if (options[i].selected && !options[i - 1].selected) chosen.insertBefore(options[i], options[i - 1]);
      } else {
        for (var j = options.length - 2; j >= 0; j--)
          if (options[j].selected && !options[j + 1].selected) chosen.insertBefore(options[j + 1], options[j]);
      }
      write_back();
    }
    buttons.appendChild(button(field.getAttribute("data-add") || "Add \u2192", function () { move_selected(offered, chosen); }));
    buttons.appendChild(button(field.getAttribute("data-remove") || "\u2190 Remove", function () { move_selected(chosen, offered); }));
    buttons.appendChild(button(field.getAttribute("data-up") || "Up", function () { shift(-1); }));
    buttons.appendChild(button(field.getAttribute("data-down") || "Down", function () { shift(1); }));
    editor.appendChild(offered);
    editor.appendChild(buttons);
    editor.appendChild(chosen);
    field.parentNode.insertBefore(editor, field.nextSibling);
    field.addEventListener("change", fill);
    fill();
  }

  function start() {
    var fields = document.querySelectorAll('input[data-codecs="true"]');
    for (var i = 0; i < fields.length; i++) attach(fields[i]);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
