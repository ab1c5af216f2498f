// monitor/monitor_wac.js
