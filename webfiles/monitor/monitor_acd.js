// monitor/monitor_acd.js
