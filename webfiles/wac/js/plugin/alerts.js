// wac/js/plugin/alerts.js
