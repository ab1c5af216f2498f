// wac/js/corrections.js
