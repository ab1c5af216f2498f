// wac/js/plugin/threedots.js
