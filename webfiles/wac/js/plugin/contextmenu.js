// wac/js/plugin/contextmenu.js
