// monitor/monitor_csta_scripts.js
