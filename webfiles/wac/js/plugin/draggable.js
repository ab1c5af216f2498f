// wac/js/plugin/draggable.js
