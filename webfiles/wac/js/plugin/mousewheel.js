// wac/js/plugin/mousewheel.js
