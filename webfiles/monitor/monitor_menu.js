// monitor/monitor_menu.js
