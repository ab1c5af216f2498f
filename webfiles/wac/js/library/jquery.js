// wac/js/library/jquery.js
