// monitor/monitor_prototype.js
