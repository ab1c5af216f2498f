// wac/js/framework.js
