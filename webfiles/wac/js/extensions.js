// wac/js/extensions.js
