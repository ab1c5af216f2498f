// preload.js: loads the pictures of the menu tabs before they are needed,
// so a tab drawn selected or hovered shows at once: the edges and slices
// of the first menu design, the slices and end pieces of the second, and
// for every tab picture of the second design on the page its selected
// variant ("img/x.gif" -> "img/sel_x.gif"). A page may name more pictures
// in the attribute data-preload of its body, separated by blanks.
(function () {
  "use strict";
  var kept = [];

  function load(src) {
    var picture = new Image();
    picture.src = src;
    kept.push(picture);
  }

  function start() {
    var names = ["main_sel0", "main_sel1", "main_sel2", "main_slice1", "main_slice2",
                 "sub_sel0", "sub_sel1", "sub_sel2", "sub_slice1", "sub_slice2",
                 "tab_bg", "sel_tab_bg", "tab_end", "sel_tab_end"];
    for (var i = 0; i < names.length; i++) load("img/" + names[i] + ".gif");
    var starts = document.querySelectorAll(".tab_menu_start img, .sel_tab_menu_start img");
    for (var j = 0; j < starts.length; j++) {
      var src = starts[j].getAttribute("src") || "";
      var m = /^img\/(?!sel_)([A-Za-z0-9_]+)\.gif$/.exec(src);
      if (m) load("img/sel_" + m[1] + ".gif");
    }
    var more = document.body && document.body.getAttribute("data-preload");
    if (more) {
      var list = more.split(/\s+/);
      for (var k = 0; k < list.length; k++)
        if (/^[A-Za-z0-9_\/.-]+\.(gif|png|jpg)$/.test(list[k]) && list[k].indexOf("..") < 0) load(list[k]);
    }
  }
  window.preload_pictures = kept;
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
