// wac/js/data.js
