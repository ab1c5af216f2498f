// wac/js/library/prototype.js
