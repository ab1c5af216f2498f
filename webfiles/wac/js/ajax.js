// wac/js/ajax.js
