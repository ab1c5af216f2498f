// monitor/monitor_extensions.js
