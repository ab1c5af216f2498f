// wac/js/main.js
