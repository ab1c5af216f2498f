// monitor/monitor_calls.js
