// wac/js/dragdrop.js
