// The page scripts' checks, run in the page by browser.py "inspect"; each
// function answers a promise of an object the test script reads. Waits
// are bounded (about 15 s).
function tv_wait(test, ms) {
  return new Promise(function (done) {
    var end = Date.now() + (ms || 15000);
    (function again() {
      var v = test();
      if (v || Date.now() > end) done(v);
      else setTimeout(again, 100);
    })();
  });
}

function tv_type(field, text) {
  field.value = text;
  field.dispatchEvent(new Event("input", {bubbles: true}));
}

// dom_accounts.htm: sort the account list by name both ways; check a taken
// and a free account name as typed.
async function tv_accounts() {
  var table = document.getElementById("accounts");
  var names = function () {
    return Array.from(table.rows).slice(1).map(function (r) { return r.cells[1] ? r.cells[1].textContent.trim() : ""; });
  };
  var before = names();
  var heading = table.rows[0].cells[1];
  heading.click();
  var up = names();
  heading.click();
  var down = names();
  var field = document.querySelector('input[name="account1"]');
  tv_type(field, "40");
  var taken = await tv_wait(function () {
    var n = field.nextSibling;
    return n && n.classList && n.classList.contains("verify_bad") ? n.textContent : "";
  });
  tv_type(field, "4999");
  var free = await tv_wait(function () {
    var n = field.nextSibling;
    return n && n.classList && n.classList.contains("verify_ok") ? n.textContent : "";
  });
  var markup = field.nextSibling ? field.nextSibling.children.length : -1;
  return {before: before, up: up, down: down, sort: heading.getAttribute("aria-sort"), taken: taken, free: free,
          markup: markup, nosort: document.querySelectorAll("#add_extensions th.sortable_heading").length};
}

// dom_hunt.htm?id=...: the night-service field checked as typed
// (verify_service_flag.js): the flag 70 found, also beside "#t"; the
// extension 40 is no service flag; several names are not asked about.
async function tv_service_flag() {
  var field = document.getElementById("flag");
  if (!field) return {field: false};
  var note = function (cls) {
    return function () {
      var n = field.nextSibling;
      return n && n.classList && n.classList.contains(cls) ? n.textContent : "";
    };
  };
  tv_type(field, "40");
  var bad = await tv_wait(note("verify_bad"));
  tv_type(field, "#t 70");
  var ok = await tv_wait(note("verify_ok"));
  tv_type(field, "70 71");
  var several = await tv_wait(function () { return field.nextSibling.textContent === "" ? "empty" : ""; });
  return {field: true, bad: bad, ok: ok, several: several};
}

// dom_create_trunk.htm: the codec editor over the codecs field.
async function tv_codecs() {
  var field = document.getElementById("codecs");
  await tv_wait(function () { return document.querySelector(".codec_editor"); });
  var editor = document.querySelector(".codec_editor");
  if (!editor) return {editor: false};
  var lists = editor.querySelectorAll("select");
  var offered = lists[0], chosen = lists[1], buttons = editor.querySelectorAll("button");
  field.value = "0";
  field.dispatchEvent(new Event("change"));
  for (var i = 0; i < offered.options.length; i++) offered.options[i].selected = offered.options[i].value === "8";
  buttons[0].click();                                 // add PCMA
  var added = field.value;
  for (var j = 0; j < chosen.options.length; j++) chosen.options[j].selected = chosen.options[j].value === "8";
  buttons[2].click();                                 // move it up
  var moved = field.value;
  buttons[1].click();                                 // remove it again
  return {editor: true, added: added, moved: moved, removed: field.value,
          labels: Array.from(buttons).map(function (b) { return b.textContent; })};
}

// The menu pictures preload.js asked for: every one loaded.
async function tv_preload() {
  var pictures = window.preload_pictures || [];
  await tv_wait(function () { return pictures.length && pictures.every(function (p) { return p.complete; }); });
  return {count: pictures.length,
          broken: pictures.filter(function (p) { return !p.naturalWidth; }).map(function (p) { return p.src; })};
}

// dom_calls.htm: the list asked the exchange and holds its version.
async function tv_calls() {
  await tv_wait(function () { return typeof call_list_token !== "undefined" && call_list_token !== ""; });
  var body = document.getElementById("call_list");
  return {token: typeof call_list_token === "undefined" ? "" : call_list_token, rows: body ? body.rows.length : -1,
          domain: body ? body.getAttribute("data-domain") : null};
}
