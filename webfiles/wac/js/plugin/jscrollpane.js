// wac/js/plugin/jscrollpane.js
