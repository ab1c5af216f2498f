// wac/js/plugin/ui.js
