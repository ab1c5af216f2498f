// monitor/monitor_main.js
