// wac/js/display.js
