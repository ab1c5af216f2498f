// monitor/monitor_data.js
