// monitor/monitor_util.js
