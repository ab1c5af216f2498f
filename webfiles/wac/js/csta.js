// wac/js/csta.js
